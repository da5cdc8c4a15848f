#pragma once

namespace vozmo {

// Puts the calling thread behind everything else for the processor and the disk, for long work
// nobody waits on (hashing gigabytes of model): a dictation running meanwhile keeps its pace.
// Best effort: a system that refuses leaves the thread as it was.
void runAtBackgroundPriority();

} // namespace vozmo

#pragma once

#include "standin.h"

#include <filesystem>
#include <memory>
#include <string>

namespace vozmo::bench {

// The stand-in desktop portal on the session bus, its calls recorded in `folder`/portal.jsonl;
// `config` (JSON, may be empty) sets its behaviour, such as methods that never answer. Null,
// said why on stderr after `bench`, when it did not register its name within 10 s.
std::unique_ptr<test::ChildProcess> startStandinPortal(const char* bench,
                                                       const std::filesystem::path& folder,
                                                       const std::string& config = {});

} // namespace vozmo::bench

#pragma once

#include "config.h"
#include "error.h"
#include "http.h"
#include "server_url.h"

#include <optional>
#include <span>
#include <stop_token>
#include <string>

namespace vozmo {

// Sends one WAV recording to the local speech server and returns its transcript exactly as
// received, or absent on any failure (logged with its reason). Blocks for up to
// 90 s; call it from a background thread. Safe from several threads at once. The port exists
// for tests; the application always uses the default. A positive `audioContext` sizes the
// encoder window (see speechWindowFrames); 0 asks for the full window. A stop request abandons
// the exchange at once (absent, nothing logged).
std::optional<std::string> transcribe(const std::string& wav, const std::string& language,
                                      const std::string& prompt, int port = WHISPER_PORT,
                                      int audioContext = 0, std::stop_token stop = {});

// The same for 16 kHz mono samples, with its own time limit, the WAV written straight into the
// request: the transcript, or Error::transcriptionTimedOut (detail: the limit),
// Error::transcriptionFailed (detail: no answer or the status) or Error::cancelled.
Result<std::string> transcribeSamples(std::span<const float> samples, const std::string& language,
                                      const std::string& prompt, int port, int audioContext,
                                      double timeoutSeconds, std::stop_token stop);

// Where a transcription goes: the local whisper-server or a server on another machine.
struct SpeechTarget {
    std::string url; // the work request's full address
    SpeechApi api = SpeechApi::inference;
    std::string apiKey; // sent as "Authorization: Bearer" when not empty
    // Positive: the connection must be made within it (a server elsewhere that does not answer).
    double connectTimeoutSeconds = 0;
    std::string host; // a server elsewhere, as the user sees it; empty for the local one
};

// The local whisper-server on 127.0.0.1:port.
SpeechTarget localSpeechTarget(int port);

// One transcription's outcome and how the exchange went, for the caller that decides whether to
// try elsewhere: Error::remoteKeyRefused for a 401 or 403 from a server elsewhere, else as
// transcribeSamples.
struct SpeechAnswer {
    Result<std::string> transcript = Error{Error::Kind::transcriptionFailed, {}};
    HttpResponse::Failure failure = HttpResponse::Failure::none; // no answer, and why
    int status = 0;
    double roundTripSeconds = 0;
};
SpeechAnswer transcribeAt(const SpeechTarget& target, std::span<const float> samples,
                          const std::string& language, const std::string& prompt, int audioContext,
                          double timeoutSeconds, std::stop_token stop);

// The multipart body of one OpenAI-style /v1/audio/transcriptions request: the file, the model
// name the API requires (servers that serve one model ignore it), the language unless "auto",
// the prompt when there is one, JSON answer, temperature 0. Absent when too long for a WAV.
std::optional<std::string> transcriptionsBody(const std::string& boundary,
                                              std::span<const float> samples,
                                              const std::string& language,
                                              const std::string& prompt);

// The transcript of a speech-server answer: the string "text" of a 200 JSON object; absent for
// any other status, body or shape.
std::optional<std::string> readTranscript(int status, const std::optional<std::string>& body);

// "Vozmo" followed by a fresh random UUID in upper-case hexadecimal.
std::string newBoundary();

// The multipart/form-data body of one /inference request; the prompt field is left out when the
// prompt is empty.
std::string multipartBody(const std::string& boundary, const std::string& wav,
                          const std::string& language, const std::string& prompt,
                          int audioContext = 0);
// The same around the WAV of `samples`, written in place; absent when too long for a WAV.
std::optional<std::string> multipartBody(const std::string& boundary,
                                         std::span<const float> samples,
                                         const std::string& language, const std::string& prompt,
                                         int audioContext = 0);

} // namespace vozmo

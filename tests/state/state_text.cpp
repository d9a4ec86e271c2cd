/*
 * Builds state files for the reader tests and captures what the code under test writes. A
 * StateText starts with valid sections that a test overwrites line by line, and text() joins them
 * with a seal after each. The capture helpers and streamOf go through temporary files, because the
 * code under test works on FILE streams.
 */
#include "state/state_text.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <stdexcept>

#include "support/run_program.h"

StateText::StateText() {
    char line[32];
    // count 256 (a fresh block), then easy-to-spot words.
    std::snprintf(line, sizeof line, "R %08x%08x", 256u, 0x11111111u);
    randomness.push_back(line);
    std::snprintf(line, sizeof line, "R %08x%08x", 0x22222222u, 0x33333333u);
    randomness.push_back(line);
    // Each line pairs a results word with a memory word; with the two lines above this makes 258.
    for (unsigned i = 0; i < 256; ++i) {
        std::snprintf(line, sizeof line, "R %08x%08x", i * 0x01010101u, ~i);
        randomness.push_back(line);
    }
    molecules.assign(16384, "M");
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string s;
    for (const std::string& l : lines)
        s += l + "\n";
    return s;
}

std::string sealOf(const std::string& text, const std::string& label) {
    // Many cases share sections; md5sum runs once per distinct text.
    static std::map<std::string, std::string> known;
    auto it = known.find(text);
    // The digest is stored under the text alone, so one text can be sealed under different labels.
    if (it == known.end()) it = known.emplace(text, md5sumOf(text)).first;
    return ";MD5 " + it->second + " " + label + "\n";
}

std::string StateText::text() const {
    auto sealed = [](const std::vector<std::string>& lines, const std::vector<std::string>& alt) {
        // An empty sealed list means the seal covers the section as written; a filled one gives it
        // a seal for other text.
        return joinLines(alt.empty() ? lines : alt);
    };
    return header + joinLines(climate) + sealOf(sealed(climate, climateSealed), "C(1)") +
           joinLines(randomness) + sealOf(sealed(randomness, randomnessSealed), "R(1)") +
           joinLines(molecules) + sealOf(sealed(molecules, moleculesSealed), "M(1)");
}

std::string captureStream(const std::function<void(FILE*)>& fn) {
    FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile failed");
    fn(f);
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

std::string captureStdout(const std::function<void()>& fn) {
    // Text still buffered from before must go to the real stdout, not into the capture.
    std::fflush(stdout);
    FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile failed");
    int saved = dup(1);
    dup2(fileno(f), 1);
    fn();
    // Must come before descriptor 1 is restored, or the end of fn's output would miss the file.
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::rewind(f);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// The caller owns the stream and closes it.
FILE* streamOf(const std::string& text) {
    FILE* f = std::tmpfile();
    if (!f) throw std::runtime_error("tmpfile failed");
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

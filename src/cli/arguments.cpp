#include "cli/arguments.h"

#include <cctype>

#include "state/meta.h"
#include "state/state_reader.h"
#include "world/terminate.h"
#include "world/world.h"

namespace {

int argumentCount = 0;
char** argumentValues = nullptr;
int nextIndex = 0;

bool isSpace(int c) {
    return c != EOF && std::isspace(static_cast<unsigned char>(c));
}

// Text is C strings: a NUL byte ends the token it stands in.
void cutAtNul(std::string& s) {
    size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
}

// Reads the next word delimited by white space; empty at the end of input.
void readWord(FILE* in, std::string& word) {
    word.clear();
    int c;
    do
        c = std::getc(in);
    while (isSpace(c));
    while (c != EOF && !isSpace(c)) {
        word.push_back(static_cast<char>(c));
        c = std::getc(in);
    }
    if (c != EOF) std::ungetc(c, in);
    cutAtNul(word);
}

// A word that opens with a double quote runs to the closing quote, line ends
// included; the opening quote becomes a space.
void readQuoted(FILE* in, std::string& word) {
    word[0] = ' ';
    if (word.back() == '"') {
        word.pop_back();
        return;
    }
    int c;
    while ((c = std::getc(in)) != EOF && c != '"')
        word.push_back(static_cast<char>(c));
    if (c == '"') {
        do
            c = std::getc(in);
        while (c == '"');
        if (c != EOF) std::ungetc(c, in);
    }
    cutAtNul(word);
}

void skipLine(FILE* in) {
    int c;
    do
        c = std::getc(in);
    while (c != EOF && c != '\n');
}

// Reads one whole line, newline included; empty at the end of input.
void readLine(FILE* in, std::string& line) {
    line.clear();
    int c;
    while ((c = std::getc(in)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
}

void readStreamToken(FILE* in, std::string& token) {
    readWord(in, token);
    if (!token.empty() && token[0] == '"') readQuoted(in, token);
    while (!token.empty() && token[0] == ';') {
        skipLine(in);
        readWord(in, token);
    }
}

} // namespace

void setCommandLine(int argc, char** argv) {
    argumentCount = argc;
    argumentValues = argv;
    nextIndex = 1;
}

size_t nextArgument(FILE* in, std::string& token) {
    if (in) {
        readStreamToken(in, token);
        if (token == "$") {
            dispatchDollar(in);
            return 0;
        }
        return token.size();
    }
    if (nextIndex < argumentCount)
        token = argumentValues[nextIndex++];
    else
        token.clear();
    // An empty argument or "$" ends the command line for good; there is no
    // stream behind a "$" given here.
    if (token.empty() || token == "$") {
        nextIndex = argumentCount;
        return 0;
    }
    return token.size();
}

void dispatchDollar(FILE* in) {
    if (world.worldReady) return;
    std::string line;
    readLine(in, line); // the rest of the "$" line
    readLine(in, line);
    if (line.compare(0, 4, ";ZAV") == 0) {
        std::fputs("$\n;ZAV\n", stdout);
        readStateFile(in);
    } else if (line.compare(0, 5, ";META") == 0) {
        std::fputs("$\n;META\n", stdout);
        readMetaFile(in);
        terminate(EXIT_OK);
    }
}

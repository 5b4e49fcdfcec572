// The resource-script lexer with its small preprocessor: comments, string and number literals,
// object-like #define, #undef, #include of headers, #ifdef/#ifndef/#if/#else/#endif and #pragma.
// Macros expand where a token is read, so an ids header shared with the C++ code names the numbers.
//
// Sources are code page 1252 text. Every size is bounded: a file, the include depth, macro expansion.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz::rc {

inline constexpr size_t kMaxSourceBytes = 8u * 1024 * 1024;
inline constexpr int kMaxIncludeDepth = 16;
inline constexpr int kMaxExpansionDepth = 32;
inline constexpr size_t kMaxTokens = 4u * 1024 * 1024;
inline constexpr int kMaxFilesRead = 1024;              // inclusions in one run, repeats counted
inline constexpr size_t kMaxExpandedTokens = 1u << 20;  // tokens that macro expansion may add

struct Token {
  enum Kind { kEnd, kIdent, kNumber, kString, kPunct };
  Kind kind = kEnd;
  std::string text;     // identifier, punctuation, or the string's decoded bytes (code page 1252)
  uint32_t number = 0;  // a number's value
  bool isLong = false;  // number with an L suffix, or an L"..." string
  std::u16string wide;  // a string's text as UTF-16
  std::string file;
  int line = 0;
};

// A compile error: its text is "file:line: message".
class Error : public std::runtime_error {
 public:
  Error(const std::string& file, int line, const std::string& message)
      : std::runtime_error(file + ":" + std::to_string(line) + ": " + message) {}
};

// Gives a file's bytes, or nullopt when it cannot be read. `from` is the including file (empty for the
// main one); the loader resolves relative names and search folders and returns the path it used.
using FileLoader = std::function<std::optional<std::string>(const std::string& name, const std::string& from,
                                                            std::string* resolvedPath)>;

struct Macro {
  std::vector<Token> body;
  std::string file;
  int line = 0;
};

// Reads a whole translation unit into tokens, macros left unexpanded (the parser expands them).
class Lexer {
 public:
  explicit Lexer(FileLoader loader) : loader_(std::move(loader)) {}
  // Throws Error on any fault.
  std::vector<Token> Run(const std::string& mainFile);
  const std::map<std::string, Macro>& Macros() const { return macros_; }

 private:
  void LexFile(const std::string& name, const std::string& from, int depth, const std::string& fromFile, int fromLine);
  void Directive(const std::string& line, const std::string& file, int lineNo, int depth);

  FileLoader loader_;
  std::map<std::string, Macro> macros_;
  std::vector<Token> out_;
  // Conditional stack: whether each open #if level is live, and whether a branch of it was taken.
  struct Cond {
    bool live;
    bool taken;
    bool parentLive;
    std::string file;
    int line;
  };
  std::vector<Cond> conds_;
  std::vector<std::string> onceFiles_;
  int filesRead_ = 0;
};

}  // namespace qz::rc

// Line editing comes from libedit: BSD-licensed, packaged by Debian, and its own interface lets
// the prompt and the editing go to standard error, which keeps standard output pure JSON.
#include "line_reader.h"
#include "member_help.h"

#include <histedit.h>
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>

namespace scalelink::console {

namespace {

class PlainReader : public LineReader {
 public:
  std::optional<std::string> Next() override {
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
  }
};

const char* Prompt(EditLine*) {
  return "scalelink> ";
}

// Tab: the member name (or console command) being typed, completed as far as it is the only one;
// several that share no more are listed below the line.
unsigned char CompleteName(EditLine* editor, int) {
  const LineInfo* line = el_line(editor);
  const Completion c = Complete(
      std::string_view(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer)));
  if (!c.insert.empty()) {
    el_deletestr(editor, static_cast<int>(c.replace));
    el_insertstr(editor, c.insert.c_str());
    return CC_REFRESH;
  }
  if (c.candidates.empty()) return CC_REFRESH_BEEP;
  std::string list = "\n";
  for (const std::string& name : c.candidates) list += name + "  ";
  std::fprintf(stderr, "%s\n", list.c_str());
  return CC_REDISPLAY;
}

class EditingReader : public LineReader {
 public:
  EditingReader() {
    // Multi-byte editing (Persian names) needs a UTF-8 character type; numbers stay in "C".
    std::setlocale(LC_CTYPE, "");
    if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");

    history_ = history_init();
    history(history_, &event_, H_SETSIZE, 1000);
    history(history_, &event_, H_SETUNIQUE, 1);
    if (const char* home = std::getenv("HOME")) {
      file_ = std::string(home) + "/.scalelink_history";
      history(history_, &event_, H_LOAD, file_.c_str());
    }
    editor_ = el_init("scalelink", stdin, stderr, stderr);
    el_set(editor_, EL_PROMPT, &Prompt);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_HIST, history, history_);
    el_set(editor_, EL_SIGNAL, 1);
    // The wide call keeps our static names; the narrow one copies them and never frees the copies.
    el_wset(editor_, EL_ADDFN, L"scalelink-complete", L"complete a member name", &CompleteName);
    el_set(editor_, EL_BIND, "^I", "scalelink-complete", nullptr);
    el_source(editor_, nullptr);  // the user's ~/.editrc, if any
  }
  ~EditingReader() override {
    el_end(editor_);
    if (!file_.empty()) history(history_, &event_, H_SAVE, file_.c_str());
    history_end(history_);
  }
  EditingReader(const EditingReader&) = delete;
  EditingReader& operator=(const EditingReader&) = delete;

  std::optional<std::string> Next() override {
    int count = 0;
    const char* text = el_gets(editor_, &count);
    if (text == nullptr || count <= 0) {
      std::fputc('\n', stderr);  // leave the terminal on a fresh line after ^D
      return std::nullopt;
    }
    std::string line(text, static_cast<std::size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.find_first_not_of(" \t") != std::string::npos) {
      history(history_, &event_, H_ENTER, line.c_str());
    }
    return line;
  }

 private:
  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
  HistEvent event_{};
  std::string file_;
};

}  // namespace

std::unique_ptr<LineReader> MakeStdinReader() {
  if (isatty(STDIN_FILENO)) return std::make_unique<EditingReader>();
  return std::make_unique<PlainReader>();
}

}  // namespace scalelink::console

// The one stand-in for the seams: it records what a component asked of the
// window, in order, and answers questions from scripts. No real box is ever
// shown.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "seams/seams.h"

namespace calvorin::test {

class FakeHost : public Dialogs, public StatusBar, public ReportPane, public Opener {
 public:
  std::vector<std::string> calls;    // "error: text", "status: text", ...
  std::vector<std::string> lines;    // the report pane
  std::deque<bool> answers;          // for askyesno; No when none is left
  std::deque<std::string> inputs;    // for inputquery and textquery; "\x18" cancels, as does
                                     // none left
  std::vector<std::string> queries;  // "caption|prompt|preset" of every query
  int beeped = 0;
  // Runs when a question comes, before it is answered: what a user does
  // while the box is open.
  std::function<void(const std::string&)> whileasked;

  void errormsg(const std::string& t) override { calls.push_back("error: " + t); }
  void warnmsg(const std::string& t) override { calls.push_back("warning: " + t); }
  void infomsg(const std::string& t) override { calls.push_back("info: " + t); }
  void plainmsg(const std::string& t) override { calls.push_back("plain: " + t); }
  bool askyesno(const std::string& t) override {
    calls.push_back("ask: " + t);
    if (whileasked) whileasked(t);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  bool inputquery(const std::string& caption, const std::string& prompt,
                  std::string& value) override {
    queries.push_back(caption + "|" + prompt + "|" + value);
    calls.push_back("input: " + caption);
    if (inputs.empty() || inputs.front() == "\x18") {
      if (!inputs.empty()) inputs.pop_front();
      return false;
    }
    value = inputs.front();
    inputs.pop_front();
    return true;
  }
  // The multi-line input box, which the window reaches through its config.
  bool textquery(const std::string& caption, const std::string& prompt, std::string& text) {
    const bool ok = inputquery(caption, prompt, text);
    calls.back() = "text input: " + caption;
    return ok;
  }
  // For chooseitem: the index to answer, or -2 for the one offered; -1
  // (cancel) when none is left.
  std::deque<int> choices;
  int chooseitem(const std::string& caption, const std::string&,
                 const std::vector<std::string>& items, int current) override {
    std::string line = "choose: " + caption;
    for (const std::string& i : items) line += "|" + i;
    calls.push_back(line);
    if (choices.empty()) return -1;
    const int c = choices.front();
    choices.pop_front();
    return c == -2 ? current : c;
  }
  // The files the file dialogs choose, in turn; cancelled when none is left.
  std::deque<std::string> files;
  std::string savefilename(const std::string& caption, const std::string& suggested) override {
    calls.push_back("save file: " + caption + " (" + suggested + ")");
    return nextfile();
  }
  std::string openfilename(const std::string& caption) override {
    calls.push_back("open file: " + caption);
    return nextfile();
  }
  std::string nextfile() {
    if (files.empty()) return {};
    std::string f = files.front();
    files.pop_front();
    return f;
  }
  void beeps(int n) override {
    if (n > 0) beeped += n;
  }
  void setstatus(const std::string& t) override { calls.push_back("status: " + t); }
  void appendline(const std::string& t) override { lines.push_back(t); }
  void openitem(const std::string& p) override { calls.push_back("open: " + p); }

  // The calls joined by "\n", to pass from a child process.
  std::string joined() const {
    std::string s;
    for (const std::string& c : calls) s += c + "\n";
    return s;
  }

  // The calls that start with prefix, without the prefix.
  std::vector<std::string> only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      if (c.rfind(prefix, 0) == 0) out.push_back(c.substr(prefix.size()));
    }
    return out;
  }
};

}  // namespace calvorin::test

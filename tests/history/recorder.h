// A Dialogs and StatusBar that record what they are asked, in order, and
// answer from scripts. No real box is ever shown.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "fsutil/host.h"

namespace calvorin::test {

class Recorder : public Dialogs, public StatusBar {
 public:
  std::vector<std::string> events;   // "error: ...", "warn: ...", "plain: ...", ...
  std::deque<bool> yesno;            // answers of askyesno; No when empty
  std::deque<std::string> inputs;    // answers of inputquery; "\x18" cancels; cancel when empty
  std::vector<std::string> queries;  // "caption|prompt|preset" of every inputquery

  void errormsg(const std::string& t) override { events.push_back("error: " + t); }
  void warnmsg(const std::string& t) override { events.push_back("warn: " + t); }
  void infomsg(const std::string& t) override { events.push_back("info: " + t); }
  void plainmsg(const std::string& t) override { events.push_back("plain: " + t); }
  bool askyesno(const std::string& t) override {
    events.push_back("ask: " + t);
    if (yesno.empty()) return false;
    const bool a = yesno.front();
    yesno.pop_front();
    return a;
  }
  bool inputquery(const std::string& caption, const std::string& prompt,
                  std::string& value) override {
    queries.push_back(caption + "|" + prompt + "|" + value);
    events.push_back("input: " + caption);
    if (inputs.empty() || inputs.front() == "\x18") {
      if (!inputs.empty()) inputs.pop_front();
      return false;
    }
    value = inputs.front();
    inputs.pop_front();
    return true;
  }
  void beeps(int n) override { events.push_back("beeps: " + std::to_string(n)); }
  void setstatus(const std::string& t) override { events.push_back("status: " + t); }

  // The events joined by "\n", to pass from an unprivileged child.
  std::string joined() const {
    std::string s;
    for (const std::string& e : events) s += e + "\n";
    return s;
  }
};

}  // namespace calvorin::test

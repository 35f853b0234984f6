// Panel I/O for the menu tests: a display model of two 16-character lines
// with a cursor, a script of keys (one per poll; 0 for none), and a clock
// that only sleeping moves. When the script has run out the port reads as
// closed, so a waiting editor cancels instead of polling for ever.
#pragma once

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "panel/menu_engine.h"

namespace panel_test {

class FakePanelIo : public PanelIo {
 public:
  FakePanelIo() {
    line_[0].assign(16, ' ');
    line_[1].assign(16, ' ');
  }
  void ShowLine1(const char* text) override { Put(0, text); }
  void ShowLine2(const char* text) override { Put(1, text); }
  void WriteLine2(const char* text) override { Put(1, text); }
  void WriteText(const char* text) override {
    for (const char* c = text; *c; ++c, ++column_)
      if (column_ < 16) line_[1][size_t(column_)] = *c;
  }
  void SetEditCursor(int column) override { column_ = column; }
  int ReadKey() override {
    ++polls_;
    if (keys_.empty()) {
      open_ = false;
      return 0;
    }
    const int k = keys_.front();
    keys_.pop_front();
    return k;
  }
  void LoadBarGlyphs() override { glyphs_ = "bar"; }
  void LoadEditorGlyphs() override { glyphs_ = "editor"; }
  bool PortOpen() override { return open_; }
  uint32_t Now() override { return now_; }
  void Sleep(uint32_t ms) override { now_ += ms; }

  // Keys for the next polls; each key is followed by a poll without one.
  void Press(std::initializer_list<int> keys) {
    for (int k : keys) {
      keys_.push_back(k);
      keys_.push_back(0);
    }
    open_ = true;
  }
  // Polls that find no key.
  void Idle(int polls) {
    for (int k = 0; k < polls; ++k) keys_.push_back(0);
    open_ = true;
  }
  const std::string& Line(int n) const { return line_[n]; }
  // The first line written to each panel line since the last Clear.
  const std::vector<std::string>& Writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }
  int Column() const { return column_; }
  const std::string& Glyphs() const { return glyphs_; }
  uint32_t Clock() const { return now_; }
  int Polls() const { return polls_; }

 private:
  void Put(int n, const char* text) {
    std::string t(text);
    t.resize(16, ' ');
    line_[n] = t;
    writes_.push_back(std::to_string(n + 1) + ":" + std::string(text));
  }
  std::string line_[2];
  std::vector<std::string> writes_;
  std::deque<int> keys_;
  bool open_ = true;
  int column_ = 0;
  int polls_ = 0;
  uint32_t now_ = 1000;
  std::string glyphs_;
};

}  // namespace panel_test

// The console's screen: a ring of one-byte character cells, the write position, the view's origin
// and scrolling, the rectangular mark block and the text it copies. No window system here: a view
// (the Qt window, or the headless console) draws the model and feeds it keys, mouse cells and
// commands. Everything runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct tConPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const tConPoint&) const = default;
};

// The geometry the [Console] section of the INI file sets.
struct tConGeometry {
  int32_t ringWidth = 95;    // ring columns, always the visible columns
  int32_t ringLines = 1000;  // ring length in lines
  int32_t visibleCols = 95;
  int32_t visibleRows = 25;
  tConPoint windowOrg{10, 10};  // window position in pixels
  int32_t windowState = 1;      // 0 hidden, 1 not yet recorded, 2 shown
  bool useTray = false;
};

// Reads [Console] "Buffer", "Width", "Height", "PosX", "PosY", "State" and "Tray" into geometry
// (values out of range are ignored) for a screen of the given pixel size, and writes "Width" and
// "Height" back. Nothing happens without an INI file.
void ZQConLoadGeometry(tConGeometry* geometry, int32_t screenWidth, int32_t screenHeight);

// Scroll bars and actions of the scrolling keys and scroll bars.
enum : int32_t { kConBarHorz = 0, kConBarVert = 1 };
enum : int32_t {
  kConLineUp = 0,
  kConLineDown = 1,
  kConPageUp = 2,
  kConPageDown = 3,
  kConThumb = 4,
  kConThumbTrack = 5,
  kConTop = 6,
  kConBottom = 7,
};

// The keys the console handles (the view maps its own key codes onto these).
enum class tConKey { kLeft, kRight, kUp, kDown, kPageUp, kPageDown, kHome, kEnd, kOther };

class tConsoleModel {
 public:
  explicit tConsoleModel(const tConGeometry& geometry = tConGeometry());

  const tConGeometry& Geometry() const { return geo_; }
  void SetUseTray(bool on) { geo_.useTray = on; }

  // ---- Writing ----
  // Writes bytes at the write position: BS, CR, LF, TAB (one space) and BEL (beep hook) are
  // controls; 0xFF shows as a space; a line reaching the ring width wraps. In a multibyte
  // character set a character of two or more bytes (BytesInChar) is never split: when its last
  // byte would reach the last column it starts a new line first.
  void Write(const char* text, size_t length);
  // The character set of the bytes written (a single-byte set: every byte is a character).
  void SetCharset(uint16_t charset) { charset_ = charset; }
  // Blanks the whole ring and resets every position.
  void Clear();
  // Moves the write position to the 1-based position (x, y) relative to the origin, clamped to
  // the ring.
  void GotoXY(int32_t x, int32_t y);
  // Blanks from the write position to the end of its line.
  void ClearToEndOfLine();

  // The byte of cell (x, logical line y); a space outside the ring.
  char Cell(int32_t x, int32_t y) const;
  // Logical line y with its trailing blanks removed.
  std::string LineText(int32_t y) const;
  int32_t LastLine() const { return lastLine_; }
  tConPoint Cursor() const { return cursor_; }

  // ---- View ----
  tConPoint Origin() const { return origin_; }
  tConPoint Range() const { return range_; }
  bool AutoTracking() const { return autoTracking_; }
  void SetAutoTracking(bool on);
  // The client area holds cols x rows cells (the window's size handling).
  void SetClientCells(int32_t cols, int32_t rows);
  // Moves the origin (clamped to the range).
  void ScrollTo(int32_t x, int32_t y);
  // One scroll action on a bar; thumb is the position for the thumb actions.
  void WindowScroll(int32_t bar, int32_t action, int32_t thumb);
  // A scrolling key outside mark mode (the key table); false when the key is not in the table.
  bool ScrollKey(tConKey key, bool ctrl);
  // Wheel: delta in 1/120 notches; page steps when a button or modifier is held.
  void Wheel(int32_t delta, bool pageSteps);

  // ---- Mark mode ----
  bool MarkMode() const { return markMode_; }
  bool MouseMarkMode() const { return mouseMarkMode_; }
  bool MouseCaptured() const { return mouseCapture_; }
  tConPoint BlockStart() const { return blockStart_; }
  tConPoint BlockEnd() const { return blockEnd_; }
  // True when the block covers no cell (the two corners agree in either coordinate).
  bool BlockEmpty() const;
  // Whether "&Copy" is enabled: mark mode with a non-empty block.
  bool CopyEnabled() const { return markMode_ && !BlockEmpty(); }
  // "&Mark": mark mode with an empty block at the origin.
  void EnterMarkMode();
  // "Select &All": every line but the one being written.
  void SelectAll();
  // Leaves mark mode; copies first when copy is set (answers the copied text, empty when the
  // block is empty).
  std::string EndMarkMode(bool copy);
  // A key in keyboard mark mode: the mark-key table (true when it was one).
  bool MarkKey(tConKey key, bool shift);
  // MarkScroll with bar, action, the growth of an empty block and the Shift state.
  void MarkScroll(int32_t bar, int32_t action, int32_t growX, int32_t growY, bool shift);
  // Mouse marking, in cells relative to the client area's top-left.
  void MouseDown(int32_t col, int32_t row, bool shift);
  void MouseMove(int32_t col, int32_t row);
  void MouseUp();
  // The block as text: each line's cells with trailing blanks removed, then CR LF. Empty when
  // the block is empty.
  std::string CopyText() const;

  // Called for BEL and for keys refused in mark mode.
  std::function<void()> beep;
  // Called with the oldest line (trailing blanks removed) as it leaves the full ring.
  std::function<void(const std::string& line)> dropped;

 private:
  char* Row(int32_t y);
  const char* Row(int32_t y) const;
  void NewLine();
  void UpdateRange();
  void TrackCursor();
  int32_t ScrollTarget(int32_t bar, int32_t action, int32_t from, int32_t thumb) const;

  tConGeometry geo_;
  std::vector<char> ring_;
  int32_t firstLine_ = 0;
  int32_t lastLine_ = 0;
  tConPoint cursor_;
  tConPoint origin_;
  tConPoint range_;
  bool autoTracking_ = true;
  uint16_t charset_ = 1252;
  bool markMode_ = false;
  bool mouseMarkMode_ = false;
  bool mouseCapture_ = false;
  tConPoint blockStart_;
  tConPoint blockEnd_;
};

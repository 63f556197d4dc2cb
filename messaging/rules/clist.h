// A doubly linked list of untyped data pointers with one cursor. The list owns its cells, not
// the data they point to; a null datum reads as the end of the list, so none is ever stored.
//
// Threads: one owner at a time.
#pragma once

struct CNode {
  CNode* previous = nullptr;
  CNode* next = nullptr;
  void* data = nullptr;
};

class CList {
 public:
  CList() = default;
  CList(const CList&) = delete;
  CList& operator=(const CList&) = delete;
  virtual ~CList();

  // A new cell after the cursor (at the front without one); it becomes the cursor. 1, or 0
  // when no memory (or data is null).
  int Insert(void* data);
  // A new cell at the end; afterwards there is no cursor. 1, or 0 when no memory (or data is
  // null; the cursor then stays).
  int Append(void* data);
  // Moves the cursor on (to the first cell without one) and returns its data; null at the end,
  // where the cursor is dropped.
  void* GetNext();
  // The same towards the front, from the last cell without a cursor.
  void* GetPrevious();
  // Unlinks and frees the cell at the cursor (not its data); afterwards there is no cursor.
  void Remove();
  void SetPosition(CNode* cell) { cursor_ = cell; }
  CNode* GetPosition() const { return cursor_; }
  bool Empty() const { return first_ == nullptr; }

 private:
  CNode* cursor_ = nullptr;
  CNode* first_ = nullptr;
  CNode* last_ = nullptr;
};

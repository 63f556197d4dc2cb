/*
 * Keeps a doubly linked chain in which first_, last_ and the cells' links are repaired together on
 * every change, a null neighbour marking either end. Insertion and removal work at cursor_, which
 * the two Get methods move, so their effect depends on the calls made before.
 */
#include "messaging/rules/clist.h"

#include <new>

CList::~CList() {
  while (first_ != nullptr) {
    cursor_ = first_;
    Remove();
  }
}

int CList::Insert(void* data) {
  if (data == nullptr) return 0;
  CNode* cell = new (std::nothrow) CNode;
  if (cell == nullptr) return 0;
  cell->data = data;
  CNode* after = cursor_;
  cell->previous = after;
  cell->next = after != nullptr ? after->next : first_;
  if (cell->next != nullptr) cell->next->previous = cell;
  else last_ = cell;
  if (after != nullptr) after->next = cell;
  else first_ = cell;
  cursor_ = cell;
  return 1;
}

int CList::Append(void* data) {
  if (data == nullptr) return 0;
  CNode* cell = new (std::nothrow) CNode;
  if (cell == nullptr) return 0;
  cell->data = data;
  cell->previous = last_;
  if (last_ != nullptr) last_->next = cell;
  else first_ = cell;
  last_ = cell;
  cursor_ = nullptr;
  return 1;
}

void* CList::GetNext() {
  cursor_ = cursor_ != nullptr ? cursor_->next : first_;
  return cursor_ != nullptr ? cursor_->data : nullptr;
}

void* CList::GetPrevious() {
  cursor_ = cursor_ != nullptr ? cursor_->previous : last_;
  return cursor_ != nullptr ? cursor_->data : nullptr;
}

void CList::Remove() {
  CNode* cell = cursor_;
  if (cell == nullptr) return;
  if (cell->previous != nullptr) cell->previous->next = cell->next;
  else first_ = cell->next;
  if (cell->next != nullptr) cell->next->previous = cell->previous;
  else last_ = cell->previous;
  delete cell;
  // The cell is gone, so a walk that removes as it goes starts over: the next GetNext begins again
  // at first_.
  cursor_ = nullptr;
}

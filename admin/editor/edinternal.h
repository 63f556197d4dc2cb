// What the editor's own files share: the text's storage, wrapping and joining (edlines.cpp) for
// the key loop and the screen (editor.cpp).
//
// An internal error (no memory, a damaged block) prints its message and throws EditorFault,
// which Editor and EditorAdd turn into -1; nothing is thrown out of the editor.
#pragma once

#include <cstdint>

#include "admin/editor/editor.h"

constexpr uint32_t kEditorCheck = 0x45644342u;  // "EdCB"

struct EditorFault {};

// The block's consistency: a bad block or a damaged line array throws.
void CheckEditCB(tEditorCB* ed);
[[nodiscard]] void* EdMalloc(tEditorCB* ed, uint32_t size);
void EdFree(tEditorCB* ed, void* block);

// The visible length of line i (its break not counted).
int32_t VisibleLength(const tEditorCB* ed, int32_t i);
// Replaces line i's text by a copy of text[0, length).
void SetLine(tEditorCB* ed, int32_t i, const char* text, int32_t length);
// Inserts a new line holding text after line i.
void AddLine(tEditorCB* ed, int32_t i, const char* text, int32_t length);
void DelLine(tEditorCB* ed, int32_t i);

// Writes the line buffer back into its line when it changed.
void FlushBufLine(tEditorCB* ed);
// Loads line i into the line buffer (the buffer's line written back first).
void GetLineInBuf(tEditorCB* ed, int32_t i);
void LoadLine(tEditorCB* ed, int32_t i);

// Wraps from the current line down while lines change; the cursor follows text that moves past
// it. Answers the first line that changed, or -1.
int32_t WrapText(tEditorCB* ed);
int32_t WrapDown(tEditorCB* ed, int32_t from);
// Pulling words back up is not done.
int32_t WrapUp(tEditorCB* ed, int32_t from);
// Joins the next line to the current one when the cursor is at or past its end. True when it did.
bool ChkDelNewLine(tEditorCB* ed);

// Marks rows from..to (clipped) for painting; moves the flags up by n rows, marking the bottom.
void InvalScreen(tEditorCB* ed, int32_t from, int32_t to);
void InvalScroll(tEditorCB* ed, int32_t n);

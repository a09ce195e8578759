// The four result lists under the list buttons: "matched", "levenshtein", "unmatched 1" and
// "unmatched 2". Each row's item data is the engine's FunctionRecord for the row.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

#include "varbek.h"

// Column indices other units rely on.
inline constexpr int kMatchedCommentColumn = 2;
inline constexpr int kMatchedRva2Column = 3;
inline constexpr int kLevenshteinCommentColumn = 3;
inline constexpr int kLevenshteinRva2Column = 4;
inline constexpr int kUnmatchedCommentColumn = 2;

struct ResultList {
    int id = 0;                      // control ID of the list view
    int buttonId = 0;                // its list button
    HWND hwnd = nullptr;
    // Items added since the list was last emptied. The compare worker changes it while the window
    // thread reads it.
    std::atomic<int> itemCount{0};
    int columnCount = 0;
    // The least width of the comment column, which otherwise takes what the others leave.
    int commentLeast = 0;

    // Adds a row (at the end, or where the sorted control places it) with `text` as its first
    // column and `record` as its item data. Returns the row's index, or -1.
    int AddItem(const char* text, FunctionRecord* record);
    // Sets one cell of row `index`; false when the index is not below the item count.
    bool SetSubItemText(int index, int column, const char* text);
    // Copies one cell's text into `buffer` (always terminated); false when the row does not exist.
    bool GetCellText(int index, int column, char* buffer, std::size_t size) const;
    // The row's record, or nullptr when the row does not exist.
    FunctionRecord* GetRecord(int index) const;
    // The first row from the top that holds the focus, or -1.
    int FocusedItem() const;
};

struct MainWindowState;

// Sets the list's column widths for its font: the documented widths scaled to the font, each
// column at least as wide as its widest text with the list's cell padding, as the control itself
// measures them on a temporary row, and the comment column taking what is left.
void FitResultListColumns(ResultList& list);
// Gives the comment column what the other columns leave of the list's width (room for a vertical
// scroll bar kept), or its least width.
void FitCommentColumn(ResultList& list);

// The list with control ID `listId` of the main window, or nullptr.
ResultList* FindResultList(MainWindowState& state, int listId);

// Takes the four list controls of the main window into its state and sets up their columns.
void InitResultLists(MainWindowState& state);
void ClearResultLists(MainWindowState& state);
// The visible list's control ID (in *listId, 0 when no list button is checked) and the index of its
// focused item, or -1.
int GetCurrentItem(MainWindowState& state, int* listId);

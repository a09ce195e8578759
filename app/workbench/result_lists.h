// The four result lists under the list buttons: "matched", "levenshtein", "unmatched 1" and
// "unmatched 2". Each is an owner-data list view over the list's ResultRows: the control keeps
// the selection and the scroll position, the model every row, its record and its texts.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "row_model.h"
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
    int listIndex = 0;               // ResultListId
    HWND hwnd = nullptr;
    ResultRows rows;
    int columnCount = 0;
    // The least width of the comment column, which otherwise takes what the others leave.
    int commentLeast = 0;
    // While the columns are measured: the one row's texts the list shows, by column.
    const std::string* measureTexts = nullptr;

    int Count() const { return rows.Count(); }
    // The rows of a run, in the model's order, shown in that order; the old rows go.
    void Show(std::vector<ModelRow> modelRows);
    void Clear();
    // Row indices below are the view's, as the list shows them.
    // Sets one cell (only the comment column takes one); false when the row does not exist.
    bool SetSubItemText(int index, int column, const char* text);
    // Copies one cell's text into `buffer` (always terminated); false when the row does not exist.
    bool GetCellText(int index, int column, char* buffer, std::size_t size) const;
    // The row's record, or nullptr when the row does not exist.
    FunctionRecord* GetRecord(int index) const;
    // The first row from the top that holds the focus, or -1.
    int FocusedItem() const;
    // A header click: sorts by the column (again: reversed), marks the header and keeps the
    // focused row focused and in view.
    void SortByColumn(int column);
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
// Answers an owner-data list's request for a cell's text (LVN_GETDISPINFOA and W).
void AnswerDisplayInfo(const ResultList& list, NMHDR* header);
// Answers the list's request for a row's tip (LVN_GETINFOTIPA and W): the row's text as the list
// gave it, then on a line of its own the basis of a pair the extended pairing made; unchanged
// otherwise.
void AnswerInfoTip(const ResultList& list, NMHDR* header);
// Answers the list's typing search (LVN_ODFINDITEMA and W): the row found, or -1.
int AnswerFindItem(const ResultList& list, const NMHDR* header);
// The visible list's control ID (in *listId, 0 when no list button is checked) and the index of its
// focused item, or -1.
int GetCurrentItem(MainWindowState& state, int* listId);

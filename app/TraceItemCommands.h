#pragma once
// The Trace tab's keys on its items (the analysis's suggested events and the
// imported markers): select all, include, exclude and apply.

// Ctrl+A: every trace event (unless only markers show, and only with an
// analysis) and every imported marker (unless only the analysis shows).
void SelectAllTraceItems();
// Equal and Minus: the include flag of the selected items and the hovered one.
void SetTraceItemsIncluded(bool include);
// Semicolon: asks the Trace tab to apply the selected items.
void ApplyTraceSelection();

// The Trace tab's keys apply: the tab shows and holds trace data (an
// analysis or imported markers).
bool TraceKeysApply();

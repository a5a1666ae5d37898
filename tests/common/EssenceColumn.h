#pragma once
// One field of every row of an essence table, for comparing a whole column
// with its expected values at once.
#include <vector>

#include "interchange/EssenceTable.h"

template <typename T>
std::vector<T> EssenceColumn(const EssenceTable& table, T EssenceRow::*field) {
    std::vector<T> column;
    column.reserve(table.size());
    for (const EssenceRow& row : table) column.push_back(row.*field);
    return column;
}

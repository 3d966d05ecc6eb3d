// The orders of grouped lists (categories, tags, folders): by name or by the
// number of files in each group. The sort memory keeps a choice by its name.
#pragma once

#include <QString>
#include <array>

namespace cartolan {

enum class GroupSort { name, files };

// Every order, in the order the sort menu lists them.
inline constexpr std::array<GroupSort, 2> kGroupSorts{GroupSort::name, GroupSort::files};

// The value's own name ("name", "files"): its remembered form.
QString nameOf(GroupSort sort);
// What the sort menu shows: the value's label, " · " and the direction's
// word: "Name · A to Z", "Name · Z to A", "Files · fewest", "Files · most".
QString labelOf(GroupSort sort, bool descending);

}  // namespace cartolan

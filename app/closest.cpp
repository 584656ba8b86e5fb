/*
 * Ranks candidate names by edit distance from a mistyped one and words the nearest as a hint.
 * did_you_mean gets its names from closest_names, which measures each with edit_distance.
 */
#include "app/closest.h"

#include <algorithm>
#include <cctype>

namespace app {

namespace {

std::size_t edit_distance(std::string_view a, std::string_view b) {
    // One row of the usual table is enough: row[j] is the distance from the part of `a` handled so
    // far to the first j characters of `b`.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Kept before it is overwritten: it is the next column's diagonal.
            std::size_t above = row[j];
            bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The cheapest of dropping a character of `a`, adding one of `b`, or matching or
            // replacing the pair.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::string> closest_names(std::string_view typed, const std::vector<std::string>& candidates,
                                       std::size_t most) {
    // Near means about a third of the longer name may differ, at least two
    // edits: far enough for a typo, not so far that anything matches.
    std::vector<std::pair<std::size_t, std::string>> near;
    for (const std::string& name : candidates) {
        // A name that starts with what was typed is the nearest of all.
        bool starts = typed.size() >= 3 && name.size() > typed.size() &&
                      edit_distance(typed, std::string_view(name).substr(0, typed.size())) == 0;
        // "scr" is 3 edits from "screen", over the 2 allowed, but as its start it counts as 0.
        std::size_t distance = starts ? 0 : edit_distance(typed, name);
        std::size_t allowed = std::max<std::size_t>(2, std::max(typed.size(), name.size()) / 3);
        if (distance <= allowed) near.emplace_back(distance, name);
    }
    // Stable, so equally near names keep the order of `candidates`.
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (std::size_t i = 0; i < near.size() && names.size() < most; ++i) names.push_back(near[i].second);
    return names;
}

std::string did_you_mean(std::string_view typed, const std::vector<std::string>& candidates, std::size_t most) {
    std::vector<std::string> names = closest_names(typed, candidates, most);
    if (names.empty()) return "";
    std::string text = " (did you mean ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Three names read "A, B or C".
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += names[i];
    }
    return text + "?)";
}

}  // namespace app

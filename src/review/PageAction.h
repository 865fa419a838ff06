#pragma once

// What the diff page asks done on selected lines ("draft", "note", "ask") or
// on a draft or note card ("save", "delete", "done"), decoded once where its
// message is: the models switch over it instead of comparing names.

#include <string_view>
#include <utility>

namespace quillet {

// The raw values are the page's names; `remove` is "delete". A name the
// page may not send is `unknown`, which the models refuse with the text they
// give any action that does not apply.
enum class PageAction { draft, note, ask, save, remove, done, unknown };

// The refusal of a card action on a card the shown review does not let
// change (or a request that does not name one).
inline constexpr const char* kCardNotEditable = "This review item is not editable in the current view.";

inline PageAction pageActionFromRawValue(std::string_view rawValue) noexcept
{
    constexpr std::pair<std::string_view, PageAction> kNames[] = {
        {"draft", PageAction::draft}, {"note", PageAction::note},     {"ask", PageAction::ask},
        {"save", PageAction::save},   {"delete", PageAction::remove}, {"done", PageAction::done},
    };
    for (const auto& [name, action] : kNames) {
        if (name == rawValue) {
            return action;
        }
    }
    return PageAction::unknown;
}

// Empty for `unknown`.
inline const char* rawValue(PageAction action) noexcept
{
    switch (action) {
    case PageAction::draft:
        return "draft";
    case PageAction::note:
        return "note";
    case PageAction::ask:
        return "ask";
    case PageAction::save:
        return "save";
    case PageAction::remove:
        return "delete";
    case PageAction::done:
        return "done";
    case PageAction::unknown:
        return "";
    }
    return "";
}

} // namespace quillet

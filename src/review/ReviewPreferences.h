#pragma once

#include "review/ReviewPreferenceValues.h"

#include <sigc++/sigc++.h>

#include <memory>

namespace quillet {

class SettingsStore;

// The user's preferences as one value, read once from the settings store and
// written back whole on every change. An instance with `persist` false never
// reads or writes the store: verification runs use such instances so that
// self-checks start from the defaults and leave the user's choices alone.
class ReviewPreferences : public sigc::trackable {
public:
    static constexpr const char* storageKey = "quilletPreferences.v1";

    ReviewPreferences(SettingsStore& store, bool persist);

    // The process-wide instance on the user's settings store; it persists
    // only outside verification runs.
    static std::shared_ptr<ReviewPreferences> shared();
    // An instance of its own for a model in a verification run.
    static std::shared_ptr<ReviewPreferences> makeNonPersisting();

    const ReviewPreferenceValues& value() const noexcept { return m_value; }
    // Assigning an equal value changes nothing: no signal, no write.
    void setValue(const ReviewPreferenceValues& value);
    bool persists() const noexcept { return m_persist; }

    // Emitted after every change with the value before it.
    sigc::signal<void(const ReviewPreferenceValues&)>& signalChanged() noexcept { return m_changed; }

private:
    void load();
    void store() const;

    SettingsStore* m_store;
    bool m_persist;
    ReviewPreferenceValues m_value;
    sigc::signal<void(const ReviewPreferenceValues&)> m_changed;
};

} // namespace quillet

#include "review/ReviewPreferences.h"

#include "core/NativeRun.h"
#include "core/SettingsStore.h"

namespace quillet {

ReviewPreferences::ReviewPreferences(SettingsStore& store, bool persist) : m_store(&store), m_persist(persist)
{
    load();
}

std::shared_ptr<ReviewPreferences> ReviewPreferences::shared()
{
    static const auto instance
        = std::make_shared<ReviewPreferences>(SettingsStore::shared(), !NativeRun::isVerification());
    return instance;
}

std::shared_ptr<ReviewPreferences> ReviewPreferences::makeNonPersisting()
{
    return std::make_shared<ReviewPreferences>(SettingsStore::shared(), false);
}

void ReviewPreferences::load()
{
    if (!m_persist) {
        return;
    }
    const auto text = m_store->get(storageKey);
    if (!text) {
        return;
    }
    // An unreadable stored value falls back to the defaults without being
    // touched: it is replaced only by the next change.
    try {
        auto decoded = ReviewPreferenceValues::fromJson(nlohmann::json::parse(*text));
        decoded.sanitize();
        m_value = std::move(decoded);
    } catch (const std::exception&) {
    }
}

void ReviewPreferences::setValue(const ReviewPreferenceValues& value)
{
    if (value == m_value) {
        return;
    }
    const ReviewPreferenceValues old = std::move(m_value);
    m_value = value;
    store();
    m_changed.emit(old);
}

void ReviewPreferences::store() const
{
    if (!m_persist) {
        return;
    }
    std::string text;
    try {
        text = m_value.toOrderedJson().dump();
    } catch (const std::exception&) {
        // Text that is not valid UTF-8 cannot be encoded; nothing is stored.
        return;
    }
    m_store->set(storageKey, text);
}

} // namespace quillet

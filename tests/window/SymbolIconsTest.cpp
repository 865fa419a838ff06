/*
 * Checks that symbol names translate to icons the Adwaita theme can draw. Parameterized rows take
 * symbols from the review model, mostly by building a check and asking it for its symbol, and pass
 * them through iconNameForSymbol. Two plain tests then cover the table's own entries and the
 * fallback for names outside it.
 */
#include "WebViewTestSupport.h"

#include "core/ReviewCheck.h"
#include "support/RowNames.h"
#include "window/SymbolIcons.h"

#include <gtkmm/icontheme.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

namespace quillet {
namespace {

// The theme the application's windows draw with, looked up on its own so the
// session's theme setting cannot hide a missing icon.
Glib::RefPtr<Gtk::IconTheme> adwaita()
{
    // GTK and gtkmm must be started before the theme object is created; repeated calls cost
    // nothing, as the start runs once per process.
    test::ensureGtk();
    auto theme = Gtk::IconTheme::create();
    theme->set_theme_name("Adwaita");
    return theme;
}

using quillet::test::PrintTo;

struct SymbolRow {
    const char* name;
    // Held as a string of its own, so the row does not depend on the lifetime of what symbol()
    // returned.
    std::string symbol;
};

class ModelSymbol : public testing::TestWithParam<SymbolRow> {};

TEST_P(ModelSymbol, MapsToAnIconTheThemeDraws)
{
    const std::string icon = iconNameForSymbol(GetParam().symbol);
    // The fallback icon is itself in the theme, so has_icon alone would pass for an unmapped
    // symbol; comparing with the result for an unknown name catches that.
    EXPECT_NE(icon, iconNameForSymbol("no.such.symbol")) << GetParam().symbol << " is missing from the table";
    EXPECT_TRUE(adwaita()->has_icon(icon)) << icon;
}

// A running check passes no conclusion, while a completed one passes its outcome, such as
// "failure".
ReviewCheck check(const char* status, std::optional<std::string> conclusion)
{
    return ReviewCheck{"ci", status, std::move(conclusion), std::nullopt};
}

// What ReviewCheck::symbol() and the checks summary of the review data model
// can return.
INSTANTIATE_TEST_SUITE_P(Rows, ModelSymbol,
                         testing::Values(SymbolRow{"CheckRunning", check("in_progress", std::nullopt).symbol()},
                                         SymbolRow{"CheckFailed", check("completed", "failure").symbol()},
                                         SymbolRow{"CheckPassed", check("completed", "success").symbol()},
                                         SymbolRow{"CheckSkipped", check("completed", "skipped").symbol()},
                                         SymbolRow{"ChecksUnavailable", "exclamationmark.triangle"},
                                         SymbolRow{"ChecksAllCompleted", "checklist"}),
                         test::rowName);

TEST(SymbolIcons, EveryEntryOfTheTableIsInTheTheme)
{
    const auto theme = adwaita();
    for (const auto symbol : knownSymbols()) {
        EXPECT_TRUE(theme->has_icon(iconNameForSymbol(symbol))) << symbol;
    }
}

TEST(SymbolIcons, AnUnknownSymbolShowsTheMissingImage)
{
    EXPECT_EQ(iconNameForSymbol("rectangle.grid.1x2"), "image-missing-symbolic");
    EXPECT_TRUE(adwaita()->has_icon(iconNameForSymbol("")));
}

} // namespace
} // namespace quillet

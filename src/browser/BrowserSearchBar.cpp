/*
 * Turns clicks and typing into model calls and redraws the controls from the model. The build
 * methods create the widgets and connect their signals once; afterwards a user's change goes
 * through a handler to a model setter, and `update` carries the model's state back into the
 * controls. Because writing a control raises the same signals as a user does, `m_applying` marks
 * that phase, and the handlers for typing, state, sort and pickers then do nothing. Fixed choices
 * live in tables whose positions match the widget arrays, so one index identifies both a button
 * and its stored value.
 */
#include "browser/BrowserSearchBar.h"

#include "browser/BrowserStyle.h"
#include "core/UnicodeText.h"
#include "window/AccessibleLabel.h"

#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/stringlist.h>

namespace quillet {

namespace {

constexpr int kFilterPopoverWidth = 360;
// What a picker's entry and a chip show of an author or label from the
// hosting service, which may be of any size; the filter keeps the whole.
constexpr std::size_t kPickerOptionCharacters = 80;
constexpr std::size_t kChipCharacters = 80;

// Entry i labels `m_states[i]` and supplies the value its handler stores; `kSorts` and `m_sorts`
// pair up the same way. The loops run over the widget arrays, so an extra entry here gets no
// button unless the array grows too.
const BrowserSearchBar::Options kStates{{"Open", "open"}, {"Closed", "closed"}, {"Merged", "merged"}, {"All", "all"}};
const BrowserSearchBar::Options kSorts{{"Recently updated", "updated"}, {"Oldest first", "oldest"}, {"Title", "title"}};
const BrowserSearchBar::Options kTypes{{"All types", "all"}, {"Ready for review", "ready"}, {"Draft", "draft"}};
const BrowserSearchBar::Options kReviews{{"All reviews", "all"},
                                         {"Needs you", "needs-you"},
                                         {"Review requested", "requested"},
                                         {"Updated since review", "updated"}};
// Same order as the cases in `pickerChanged` and the `setOptions` calls in `update`; moving one
// name alone would label a picker with another's filter.
constexpr const char* kPickerNames[] = {"Author", "Label", "Type", "Review"};

// The first entry stands for no restriction and stores "all". Each further entry pairs the display
// text with the full value: for "All labels" and the values "bug" and "docs" the result is (All
// labels, all), (bug, bug), (docs, docs). Two long labels may thus look alike and still filter
// differently.
BrowserSearchBar::Options withAll(const char* allText, const std::vector<std::string>& values)
{
    BrowserSearchBar::Options options{{allText, "all"}};
    for (const auto& value : values) {
        options.emplace_back(unicode::displayLine(value, kPickerOptionCharacters), value);
    }
    return options;
}

} // namespace

BrowserSearchBar::BrowserSearchBar(std::shared_ptr<PRBrowserModel> model)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 12)
    , m_model(std::move(model))
{
    // Each of the first two calls appends its row, so their order is the order on screen; the
    // popover hangs from the filter button instead. `update` comes last because it writes to the
    // controls they set up.
    buildSearchRow();
    buildFilterRow();
    buildFilterPopover();
    m_chipsScroll.set_child(m_chips);
    // The chips can run wider than the window: the horizontal policy allows scrolling without
    // showing a bar, and the vertical one keeps the row as tall as its chips.
    m_chipsScroll.set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    m_chips.add_css_class("caption");
    append(m_chipsScroll);
    update();
}

void BrowserSearchBar::buildSearchRow()
{
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(BrowserIcons::search);
    icon->add_css_class("dim-label");
    m_search.set_placeholder_text("Search titles, authors, branches, or #number");
    m_search.set_hexpand(true);
    setAccessibleLabel(m_search, "Search pull requests");
    m_search.set_icon_tooltip_text("Clear search", Gtk::Entry::IconPosition::SECONDARY);
    m_search.signal_changed().connect([this] {
        if (!m_applying) {
            m_model->setSearch(m_search.get_text());
        }
    });
    m_search.signal_icon_release().connect([this](Gtk::Entry::IconPosition position) {
        if (position == Gtk::Entry::IconPosition::SECONDARY) {
            // Only the model is cleared here; the entry's own text follows when `update` finds it
            // different.
            m_model->setSearch("");
        }
    });
    m_searchRow.append(*icon);
    m_searchRow.append(m_search);
    m_searchRow.add_css_class("pr-search-row");
    append(m_searchRow);
}

void BrowserSearchBar::buildFilterRow()
{
    m_stateBox.add_css_class("linked");
    for (std::size_t index = 0; index < m_states.size(); ++index) {
        auto& button = m_states[index];
        button.set_label(kStates[index].first);
        if (index > 0) {
            button.set_group(m_states[0]);
        }
        button.signal_toggled().connect([this, index] {
            // A switch raises `toggled` twice, once for the button going off and once for the one
            // going on; checking `get_active` lets only the latter reach the model.
            if (!m_applying && m_states[index].get_active()) {
                m_model->setPRState(kStates[index].second);
            }
        });
        m_stateBox.append(button);
    }
    setAccessibleLabel(m_stateBox, "State");
    m_stateBox.set_homogeneous(true);
    m_filterRow.append(m_stateBox);

    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    m_filterRow.append(*spacer);

    auto* filterContent = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* filterIcon = Gtk::make_managed<Gtk::Image>();
    filterIcon->set_from_icon_name(BrowserIcons::filter);
    filterContent->append(*filterIcon);
    filterContent->append(m_filterLabel);
    m_filterButton.set_child(*filterContent);
    m_filterButton.set_tooltip_text("Filter by author, label, draft status, or review status");
    m_filterButton.set_popover(m_filterPopover);
    m_filterRow.append(m_filterButton);

    m_sortButton.set_icon_name(BrowserIcons::sort);
    m_sortButton.add_css_class("flat");
    m_sortButton.set_tooltip_text("Sort pull requests");
    setAccessibleLabel(m_sortButton, "Sort pull requests");
    auto* sortBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    auto* sortTitle = Gtk::make_managed<Gtk::Label>("Sort pull requests");
    sortTitle->add_css_class("heading");
    sortTitle->set_xalign(0);
    sortBox->append(*sortTitle);
    for (std::size_t index = 0; index < m_sorts.size(); ++index) {
        auto& check = m_sorts[index];
        check.set_label(kSorts[index].first);
        if (index > 0) {
            check.set_group(m_sorts[0]);
        }
        check.signal_toggled().connect([this, index] {
            if (!m_applying && m_sorts[index].get_active()) {
                m_model->setSort(kSorts[index].second);
            }
        });
        sortBox->append(check);
    }
    sortBox->set_margin(8);
    auto* sortPopover = Gtk::make_managed<Gtk::Popover>();
    sortPopover->set_child(*sortBox);
    m_sortButton.set_popover(*sortPopover);
    m_filterRow.append(m_sortButton);
    append(m_filterRow);
}

void BrowserSearchBar::buildFilterPopover()
{
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 16);
    content->set_margin(20);
    content->set_size_request(kFilterPopoverWidth, -1);
    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* title = Gtk::make_managed<Gtk::Label>("Filter Pull Requests");
    title->add_css_class("heading");
    title->set_hexpand(true);
    title->set_xalign(0);
    auto* done = Gtk::make_managed<Gtk::Button>("Done");
    done->signal_clicked().connect([this] { m_filterPopover.popdown(); });
    top->append(*title);
    top->append(*done);
    content->append(*top);

    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_column_spacing(14);
    grid->set_row_spacing(12);
    for (std::size_t index = 0; index < m_pickers.size(); ++index) {
        auto* name = Gtk::make_managed<Gtk::Label>(kPickerNames[index]);
        name->add_css_class("dim-label");
        name->set_xalign(0);
        auto& picker = m_pickers[index];
        picker.set_hexpand(true);
        setAccessibleLabel(picker, kPickerNames[index]);
        picker.property_selected().signal_changed().connect([this, index] { pickerChanged(index); });
        grid->attach(*name, 0, static_cast<int>(index));
        grid->attach(picker, 1, static_cast<int>(index));
    }
    content->append(*grid);
    m_clearFilters.set_halign(Gtk::Align::START);
    m_clearFilters.signal_clicked().connect([this] { m_model->clearAdvancedFiltersButtonTapped(); });
    content->append(m_clearFilters);
    m_filterPopover.set_child(*content);
}

// Fills one picker and selects the entry whose stored value is `current`. The list is replaced
// only when its texts or values changed, as a new one would reset the selection. A `current` that
// is not among the options, such as an author no longer listed, leaves the picker with nothing
// selected instead of showing a wrong entry.
void BrowserSearchBar::setOptions(std::size_t picker, Options options, const std::string& current)
{
    auto& dropDown = m_pickers[picker];
    if (options != m_pickerOptions[picker]) {
        std::vector<Glib::ustring> texts;
        for (const auto& [text, value] : options) {
            texts.emplace_back(text);
        }
        dropDown.set_model(Gtk::StringList::create(texts));
        // `options` is empty-handed after this move, so the search below reads the stored copy.
        m_pickerOptions[picker] = std::move(options);
    }
    const auto& stored = m_pickerOptions[picker];
    unsigned position = GTK_INVALID_LIST_POSITION;
    for (std::size_t index = 0; index < stored.size(); ++index) {
        if (stored[index].second == current) {
            position = static_cast<unsigned>(index);
        }
    }
    if (dropDown.get_selected() != position) {
        dropDown.set_selected(position);
    }
}

// Maps a picker's position back to the stored value and hands it to that picker's setter: position
// 2 of the type picker is (Draft, draft), so `setDraftFilter` gets "draft".
void BrowserSearchBar::pickerChanged(std::size_t picker)
{
    if (m_applying) {
        return;
    }
    const unsigned position = m_pickers[picker].get_selected();
    const auto& options = m_pickerOptions[picker];
    // Also covers GTK_INVALID_LIST_POSITION, the largest unsigned value, which a picker reports
    // when nothing is selected.
    if (position >= options.size()) {
        return;
    }
    const std::string& value = options[position].second;
    switch (picker) {
    case 0:
        m_model->setAuthor(value);
        break;
    case 1:
        m_model->setLabel(value);
        break;
    case 2:
        m_model->setDraftFilter(value);
        break;
    default:
        m_model->setReviewFilter(value);
        break;
    }
}

std::string BrowserSearchBar::filterTitle() const
{
    const auto count = m_model->activeFilters().size();
    return count == 0 ? "Filter" : "Filter (" + std::to_string(count) + ")";
}

void BrowserSearchBar::update()
{
    // Held until the controls are written. Without it, replacing a picker's list could send its
    // momentary selection to the model and so overwrite the filter being shown.
    m_applying = true;
    const auto& filters = m_model->filters();
    // Setting the text moves the cursor, so it is skipped when the entry already holds the model's
    // text, as it can while the user types.
    if (std::string(m_search.get_text()) != filters.search) {
        m_search.set_text(filters.search);
    }
    m_search.set_icon_from_icon_name(filters.search.empty() ? "" : BrowserIcons::clearSearch,
                                     Gtk::Entry::IconPosition::SECONDARY);
    const bool busy = m_model->busy();
    for (std::size_t index = 0; index < m_states.size(); ++index) {
        m_states[index].set_active(kStates[index].second == m_model->prState());
    }
    // While the model is busy the state can't be switched; search, sort and filters stay usable.
    m_stateBox.set_sensitive(!busy);
    for (std::size_t index = 0; index < m_sorts.size(); ++index) {
        m_sorts[index].set_active(kSorts[index].second == filters.sort);
    }
    setOptions(0, withAll("All authors", m_model->authors()), filters.author);
    setOptions(1, withAll("All labels", m_model->labels()), filters.label);
    setOptions(2, kTypes, filters.draftFilter);
    setOptions(3, kReviews, filters.reviewFilter);
    m_filterLabel.set_text(filterTitle());
    m_clearFilters.set_sensitive(!m_model->activeFilters().empty());
    updateChips();
    m_applying = false;
}

void BrowserSearchBar::updateChips()
{
    const auto chips = m_model->activeFilters();
    m_chipsScroll.set_visible(!chips.empty());
    // Visibility is set on each call, but the buttons are rebuilt only when the filters differ
    // from those last drawn.
    if (chips == m_shownChips) {
        return;
    }
    m_shownChips = chips;
    while (auto* child = m_chips.get_first_child()) {
        m_chips.remove(*child);
    }
    for (const auto& chip : chips) {
        const std::string shown = unicode::displayLine(chip.title, kChipCharacters);
        auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 5);
        content->append(*Gtk::make_managed<Gtk::Label>(shown));
        auto* mark = Gtk::make_managed<Gtk::Image>();
        mark->set_from_icon_name(BrowserIcons::removeChip);
        content->append(*mark);
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_child(*content);
        button->add_css_class("flat");
        button->add_css_class("pr-chip");
        setAccessibleLabel(*button, "Remove filter: " + shown);
        // A copy, as the click comes after `chips` is gone.
        const auto filter = chip.id;
        button->signal_clicked().connect([this, filter] { m_model->clearFilter(filter); });
        m_chips.append(*button);
    }
    auto* clear = Gtk::make_managed<Gtk::Button>("Clear");
    clear->add_css_class("link");
    clear->add_css_class("flat");
    clear->add_css_class("pr-clear");
    clear->signal_clicked().connect([this] { m_model->clearAdvancedFiltersButtonTapped(); });
    m_chips.append(*clear);
}

// Returns the texts as shown, not the stored values; `at` throws for an index past the last
// picker.
std::vector<std::string> BrowserSearchBar::pickerTexts(std::size_t picker) const
{
    std::vector<std::string> texts;
    for (const auto& [text, value] : m_pickerOptions.at(picker)) {
        texts.push_back(text);
    }
    return texts;
}

// Empty until a first filter has been drawn, since `updateChips` returns early while both lists
// are empty. After the last filter is removed, "Clear" alone remains, in a hidden row.
std::vector<Gtk::Button*> BrowserSearchBar::chipButtons() const
{
    std::vector<Gtk::Button*> buttons;
    for (auto* child = const_cast<Gtk::Box&>(m_chips).get_first_child(); child != nullptr;
         child = child->get_next_sibling()) {
        if (auto* button = dynamic_cast<Gtk::Button*>(child)) {
            buttons.push_back(button);
        }
    }
    return buttons;
}

} // namespace quillet

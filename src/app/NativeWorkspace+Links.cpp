// Pull-request links handed to the workspace (typed in the link panel,
// opened from the desktop, or followed in the diff page): they wait in a
// queue until a window can be opened, then each opens the review window of
// the known clone of its repository.

#include "app/NativeWorkspace.h"

#include "app/OpenPRLinkPanel.h"
#include "app/WindowRecord.h"
#include "core/BenchTrace.h"
#include "engine/RepoRequests.h"

#include <glib.h>
#include <gtkmm/dialog.h>
#include <gtkmm/filechoosernative.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace quillet {

namespace {

// The diagnostics' domain, shown with G_MESSAGES_DEBUG=quillet.
constexpr const char* kLogDomain = "quillet";

bool equalIgnoringCase(const std::string& a, const std::string& b)
{
    gchar* left = g_utf8_casefold(a.c_str(), -1);
    gchar* right = g_utf8_casefold(b.c_str(), -1);
    const bool equal = g_strcmp0(left, right) == 0;
    g_free(left);
    g_free(right);
    return equal;
}

} // namespace

std::string NativeWorkspace::linkLabel(const PRLink& link)
{
    return link.owner + "/" + link.name + "#" + std::to_string(link.number);
}

void NativeWorkspace::setLinkText(std::string text)
{
    if (m_linkText != text) {
        m_linkText = std::move(text);
        notifyLinks();
    }
}

void NativeWorkspace::setLinkError(std::optional<std::string> error)
{
    m_linkError = std::move(error);
    notifyLinks();
}

void NativeWorkspace::requestOpenLink(const std::string& text)
{
    const auto link = PRLink::parse(text);
    if (!link) {
        setLinkError(std::string(kNotALinkMessage));
        showLinkPanel();
        return;
    }
    // Bringing an open window forward costs nothing: no burst refuses it.
    if (const auto key = openWindowKey(*link)) {
        // The panel is done with, as when a link found its clone, unless
        // it tells of links a burst left unopened.
        // (Asking for room forgets a burst whose span is over.)
        static_cast<void>(burstHasRoom());
        if (m_burstLeftUnopened == 0 && m_linksLeftUnopened == 0) {
            m_linkError.reset();
            m_linkToAdd.reset();
            notifyLinks();
            hideLinkPanel();
        }
        requestOpen(*key);
        return;
    }
    if (std::find(m_pendingLinks.begin(), m_pendingLinks.end(), *link) == m_pendingLinks.end()) {
        // Each link that waits may open a window, and a window costs the
        // main loop and a web process: past a burst's few, a link is only
        // counted, at no cost but its parsing.
        if (!burstHasRoom()) {
            ++m_linksLeftUnopened;
            if (!m_openingLink && m_pendingLinks.empty()) {
                reportLinksLeftUnopened();
            }
            return;
        }
        // Links arrive unchecked from any local program or web page: a
        // flood must not queue unbounded work.
        if (m_pendingLinks.size() >= kPendingLinkLimit) {
            const PRLink dropped = m_pendingLinks.front();
            m_pendingLinks.erase(m_pendingLinks.begin());
            m_linkError = "Too many links at once: " + linkLabel(dropped) + " was not opened.";
        }
        m_pendingLinks.push_back(*link);
        notifyLinks();
    }
    if (openWindow) {
        spawn(processPendingLinks());
    }
}

void NativeWorkspace::requestOpenLaunchLinks(const std::vector<std::string>& texts)
{
    // A link the launch repeats is one link: its copies take none of the
    // launch's few. They are found in sets: a launch may carry thousands.
    std::vector<std::string> distinct;
    std::unordered_set<PRLink> seenLinks;
    std::unordered_set<std::string_view> seenTexts;
    for (const auto& text : texts) {
        const auto link = PRLink::parse(text);
        if (link ? seenLinks.insert(*link).second : seenTexts.insert(text).second) {
            distinct.push_back(text);
        }
    }
    const std::size_t opened = std::min(distinct.size(), kLinksOpenedPerLaunch);
    m_linksLeftUnopened += distinct.size() - opened;
    for (std::size_t index = 0; index < opened; ++index) {
        requestOpenLink(distinct[index]);
    }
    if (!m_openingLink && m_pendingLinks.empty()) {
        reportLinksLeftUnopened();
    }
}

std::optional<ReviewWindowKey> NativeWorkspace::openWindowKey(const PRLink& link) const
{
    for (const auto& repo : m_browser->repos()) {
        if (equalIgnoringCase(repo.owner, link.owner) && equalIgnoringCase(repo.name, link.name)) {
            const ReviewWindowKey key{repo.id, link.number};
            if (window(key)) {
                return key;
            }
        }
    }
    return std::nullopt;
}

std::string NativeWorkspace::addCloneMessage(const PRLink& link)
{
    return "Add a local clone of " + link.owner + "/" + link.name + " to open #" + std::to_string(link.number) + ".";
}

bool NativeWorkspace::burstHasRoom()
{
    const gint64 now = linkClock();
    while (!m_linkWindowTimes.empty() && now - m_linkWindowTimes.front() >= kLinkBurstSpan) {
        m_linkWindowTimes.pop_front();
    }
    // The link being looked up may open a window too.
    const std::size_t waiting = m_pendingLinks.size() + (m_openingLink ? 1 : 0);
    if (m_linkWindowTimes.empty() && waiting == 0) {
        m_burstLeftUnopened = 0;
    }
    return m_linkWindowTimes.size() + waiting < kLinkWindowsPerBurst;
}

void NativeWorkspace::reportLinksLeftUnopened()
{
    if (m_linksLeftUnopened == 0) {
        return;
    }
    m_burstLeftUnopened += m_linksLeftUnopened;
    m_linksLeftUnopened = 0;
    const std::size_t left = m_burstLeftUnopened;
    // The link waiting for its clone is still to be told of.
    std::string cloneNeeded;
    if (m_linkToAdd && m_linkError && m_linkError->rfind(addCloneMessage(*m_linkToAdd), 0) == 0) {
        cloneNeeded = addCloneMessage(*m_linkToAdd) + "\n";
    }
    setLinkError(cloneNeeded
                 + (left == 1 ? "Too many links at once: 1 link was left unopened."
                              : "Too many links at once: " + std::to_string(left) + " links were left unopened."));
    showLinkPanel();
}

Task<void> NativeWorkspace::processPendingLinks()
{
    return runProcessPendingLinks(this, m_alive);
}

Task<void> NativeWorkspace::runProcessPendingLinks(NativeWorkspace* self, std::weak_ptr<bool> alive)
{
    if (self->m_openingLink) {
        co_return;
    }
    self->m_openingLink = true;
    self->notifyLinks();
    while (!self->m_pendingLinks.empty()) {
        const PRLink link = self->m_pendingLinks.front();
        self->m_pendingLinks.erase(self->m_pendingLinks.begin());
        self->m_linkText = linkLabel(link);
        self->notifyLinks();
        auto engine = self->m_engine;
        std::vector<EngineRepo> repos;
        std::exception_ptr failure;
        try {
            auto list = engine::listRepos(makeEngineRequest(engine, EngineRequestPath::pendingLinks));
            repos = co_await std::move(list);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!alive.lock()) {
            co_return;
        }
        if (failure) {
            self->setLinkError(describeError(failure));
            self->showLinkPanel();
            continue;
        }
        const auto repo = std::find_if(repos.begin(), repos.end(), [&](const EngineRepo& candidate) {
            return equalIgnoringCase(candidate.owner, link.owner) && equalIgnoringCase(candidate.name, link.name);
        });
        if (repo != repos.end()) {
            self->m_linkError.reset();
            self->m_linkToAdd.reset();
            self->notifyLinks();
            const ReviewWindowKey key{repo->id, link.number};
            if (!self->window(key)) {
                self->m_linkWindowTimes.push_back(self->linkClock());
            }
            self->requestOpen(key);
            self->hideLinkPanel();
        } else {
            self->m_linkToAdd = link;
            self->m_linkText = linkLabel(link);
            self->setLinkError(addCloneMessage(link));
            self->showLinkPanel();
        }
    }
    self->m_openingLink = false;
    self->notifyLinks();
    self->reportLinksLeftUnopened();
    BenchTrace::mark("links-drained");
}

void NativeWorkspace::addCloneForLinkButtonTapped(Gtk::Window* parent)
{
    if (!m_linkToAdd || m_openingLink) {
        return;
    }
    const PRLink link = *m_linkToAdd;
    auto chooser
        = Gtk::FileChooserNative::create("Choose the existing local clone of " + link.owner + "/" + link.name + ".",
                                         Gtk::FileChooser::Action::SELECT_FOLDER, "Choose", "Cancel");
    if (parent != nullptr) {
        chooser->set_transient_for(*parent);
    }
    chooser->set_modal(true);
    std::weak_ptr<bool> alive = m_alive;
    chooser->signal_response().connect([this, alive, chooser, link](int response) mutable {
        auto keep = chooser;
        chooser.reset();
        if (!alive.lock() || response != static_cast<int>(Gtk::ResponseType::ACCEPT)) {
            return;
        }
        const auto folder = keep->get_file();
        if (!folder || folder->get_path().empty()) {
            return;
        }
        spawn(runAddCloneForLink(this, alive, folder->get_path(), link));
    });
    chooser->show();
}

Task<void> NativeWorkspace::runAddCloneForLink(NativeWorkspace* self, std::weak_ptr<bool> alive, std::string path,
                                               PRLink link)
{
    auto browser = self->m_browser;
    const auto id = co_await browser->addClone(path);
    if (!alive.lock()) {
        co_return;
    }
    const auto& repos = browser->repos();
    const auto repo
        = id ? std::find_if(repos.begin(), repos.end(), [&](const EngineRepo& r) { return r.id == *id; }) : repos.end();
    if (repo == repos.end()) {
        self->setLinkError(browser->error());
        co_return;
    }
    if (equalIgnoringCase(repo->owner, link.owner) && equalIgnoringCase(repo->name, link.name)) {
        self->requestOpenLink(linkLabel(link));
    } else {
        self->setLinkError("Added " + repo->owner + "/" + repo->name + ", but this link is for " + link.owner + "/"
                           + link.name + ".");
    }
}

void NativeWorkspace::showLinkPanel()
{
    if (!m_linkPanel) {
        m_linkPanel = std::make_unique<OpenPRLinkPanel>(*this);
    }
    g_log(kLogDomain, G_LOG_LEVEL_INFO, "Showed the link panel: %s", m_linkError.value_or("").c_str());
    m_linkPanel->present();
}

void NativeWorkspace::hideLinkPanel()
{
    if (m_linkPanel) {
        m_linkPanel->hide();
    }
}

} // namespace quillet

/*
 * Builds a fixture with the sharing and transfer managers, the size manager, both tool bars and a
 * window holding a search form beside a shares form, on top of what PeerFixture sets up. SetUp
 * creates the managers and bars before the forms, and calls Init on the forms only after they are
 * laid out. TearDown destroys the window first, flushes deferred deletions, and then resets the
 * bars and managers in reverse order of creation. Helpers look up named children, press tool bar
 * buttons by their text, and read download entries and type item counts for assertions.
 */
#pragma once

#include "sharing/SharedFoldersManager.h"
#include "support/PeerFixture.h"
#include "support/ToolBarButtons.h"
#include "transfers/TransferQueueManager.h"
#include "ui/ActionSetToolBar.h"
#include "ui/EventToolBar.h"
#include "ui/SearchForm.h"
#include "ui/SearchResultsForm.h"
#include "ui/ShareForm.h"
#include "ui/SharesForm.h"
#include "ui/SizeManager.h"
#include "ui/UiResources.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The search and share views on the program's server connection (logged in to a FakeServer),
// peer messenger, sharing manager and transfer manager, with the main tool bar, the event tool
// bar and the layout memory, as the main window makes them.
class SearchViewsTest : public PeerFixture
{
protected:
    void SetUp() override
    {
        PeerFixture::SetUp();
        // After a fatal failure in the base setup nothing else is built; TearDown still resets
        // each pointer, and resetting a null one does nothing.
        if (HasFatalFailure()) {
            return;
        }
        InitUiResources();
        ASSERT_TRUE(m_folder.isValid());
        d.NewType("wish_list_item", true, false, true);
        // The type is created and then added to the saver's saved set before any view is built.
        mp_saver->m_savedTypes.insert("wish_list_item");
        mp_sharing = std::make_unique<SharedFoldersManager>();
        mp_transfers = std::make_unique<TransferQueueManager>();
        // The download folder lies inside the temporary directory and is set before DataLoaded is
        // called on the transfer manager.
        SetSetting("download_folder", (m_folder.path() + QStringLiteral("/downloads")).toUtf8());
        mp_transfers->DataLoaded();
        mp_sizeManager = std::make_unique<SizeManager>();
        mp_actionBar = std::make_unique<ActionSetToolBar>();
        mp_eventBar = std::make_unique<EventToolBar>();

        mp_window = std::make_unique<QWidget>();
        mp_window->resize(900, 500);
        // Adding a widget to the layout reparents it to mp_window, so the raw form pointers are
        // owned by the window and die with it.
        auto* lp_layout = new QHBoxLayout(mp_window.get());
        mp_search = new SearchForm;
        mp_shares = new SharesForm;
        lp_layout->addWidget(mp_search);
        lp_layout->addWidget(mp_shares);
        // Init is called only once both forms have a parent; the shares form is initialised before
        // the search form.
        mp_shares->Init();
        mp_search->Init();
    }

    void TearDown() override
    {
        // The window goes first, so the forms are destroyed while the bars and managers still
        // exist. sendPostedEvents then runs any deleteLater deletions that are still queued before
        // those are reset.
        mp_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mp_eventBar.reset();
        mp_actionBar.reset();
        mp_sizeManager.reset();
        mp_transfers.reset();
        mp_sharing.reset();
        PeerFixture::TearDown();
    }

    // Finds a child by type and object name and adds a non-fatal failure naming it when there is
    // none; the caller still gets null and must check it.
    template <class T> T* Child(QWidget* ip_parent, const char* ip_name)
    {
        T* lp_child = ip_parent->findChild<T*>(QString::fromLatin1(ip_name));
        EXPECT_NE(lp_child, nullptr) << ip_name;
        return lp_child;
    }

    // The views' tool bar set for the widget, then the button with that text pressed.
    void PressToolBarButton(QWidget* ip_focus, const QString& i_text)
    {
        ::PressToolBarButton(*mp_actionBar, ip_focus, i_text);
    }

    // Every download entry as "user|folder|name|size", sorted.
    static std::vector<std::string> Downloads()
    {
        std::vector<std::string> l_lines;
        // If no download entry type has been created yet, the result is empty.
        if (!d.HasType("download_entry")) {
            return l_lines;
        }
        for (Item* lp_entry : g("download_entry")) {
            ItemPtr l_entry(lp_entry);
            l_lines.push_back(l_entry.HasItem("user").AsString() + "|"
                + l_entry.HasItem("remote_folder").AsString() + "|"
                + l_entry.HasItem("file_name").AsString() + "|"
                + l_entry.HasItem("file_size").AsString());
        }
        // Sorting makes the comparison independent of the order in which entries were made.
        std::sort(l_lines.begin(), l_lines.end());
        return l_lines;
    }

    static std::size_t Count(const char* ip_type)
    {
        // Zero for a type that was never created, otherwise its item count.
        return d.HasType(ip_type) ? d.GetType(ip_type)->GetItemCount() : 0;
    }

    // Holds the downloads folder; QTemporaryDir removes it when the fixture is destroyed.
    QTemporaryDir m_folder;
    std::unique_ptr<SharedFoldersManager> mp_sharing;
    std::unique_ptr<TransferQueueManager> mp_transfers;
    std::unique_ptr<SizeManager> mp_sizeManager;
    std::unique_ptr<ActionSetToolBar> mp_actionBar;
    std::unique_ptr<EventToolBar> mp_eventBar;
    std::unique_ptr<QWidget> mp_window;
    // Owned by mp_window through the layout, so it is never deleted here.
    SearchForm* mp_search = nullptr;
    SharesForm* mp_shares = nullptr;
};

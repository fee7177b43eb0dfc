#pragma once

#include "transfers/UploadFixture.h"

#include "store/Data.h"
#include "support/ToolBarButtons.h"
#include "ui/ActionSetToolBar.h"
#include "ui/TransfersForm.h"
#include "ui/UiResources.h"
#include "ui/UserListForm.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QTest>
#include <QTreeWidget>
#include <QWidget>
#include <memory>
#include <string>

// The transfer manager, server connection and peer messenger logged in to a stand-in server
// (from the transfer tests), with the main tool bar and a window that hosts the forms.
class TransferViewsTest : public UploadFixture
{
protected:
    void SetUp() override
    {
        UploadFixture::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        InitUiResources();
        mp_actionBar = std::make_unique<ActionSetToolBar>();
        mp_window = std::make_unique<QWidget>();
        mp_window->resize(900, 500);
        mp_layout = new QHBoxLayout(mp_window.get());
    }

    void TearDown() override
    {
        QApplication::setActiveWindow(nullptr);
        mp_window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mp_actionBar.reset();
        UploadFixture::TearDown();
    }

    // The page as the main window starts it: Init at its step, then the data-loaded calls.
    TransfersForm* MakeTransfersForm()
    {
        auto* lp_form = new TransfersForm(mp_window.get());
        mp_layout->addWidget(lp_form);
        lp_form->Init();
        lp_form->DataLoaded();
        mp_transfers->DataLoaded();
        return lp_form;
    }

    UserListForm* MakeUserListForm()
    {
        auto* lp_form = new UserListForm(mp_window.get());
        mp_layout->addWidget(lp_form);
        lp_form->Init();
        return lp_form;
    }

    void ShowWindow()
    {
        mp_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(mp_window.get()));
        QApplication::setActiveWindow(mp_window.get());
    }

    // Gives the widget focus and presses the tool bar button with the text.
    void PressToolBarButton(QWidget* ip_focus, const QString& i_text)
    {
        ShowWindow();
        ip_focus->setFocus();
        ASSERT_TRUE(WaitFor([ip_focus] { return actionBar->CurrentWidget() == ip_focus; }));
        TriggerToolBarButton(*actionBar, i_text);
    }

    static QTreeWidgetItem* TopRow(QTreeWidget* ip_list, const QString& i_text)
    {
        for (int l_index = 0; l_index < ip_list->topLevelItemCount(); ++l_index) {
            if (ip_list->topLevelItem(l_index)->text(0) == i_text) {
                return ip_list->topLevelItem(l_index);
            }
        }
        return nullptr;
    }

    static QTreeWidgetItem* ChildRow(QTreeWidgetItem* ip_row, int i_column, const QString& i_text)
    {
        for (int l_index = 0; ip_row != nullptr && l_index < ip_row->childCount(); ++l_index) {
            if (ip_row->child(l_index)->text(i_column) == i_text) {
                return ip_row->child(l_index);
            }
        }
        return nullptr;
    }

    static std::size_t Count(const char* ip_type)
    {
        return d.HasType(ip_type) ? d.GetType(ip_type)->GetItemCount() : 0;
    }

    std::unique_ptr<ActionSetToolBar> mp_actionBar;
    std::unique_ptr<QWidget> mp_window;
    QHBoxLayout* mp_layout = nullptr;
};

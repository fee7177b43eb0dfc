/*
 * Opens a tab with a ShareForm for each share that becomes loaded in the store, and closes the tab
 * when the share is removed or the user closes it. Init registers the store handlers, the page and
 * row-node types with their relations that ShareForm uses, and the two download actions, so it
 * must run before any share arrives. The destructor drops the handlers.
 */
#include "ui/SharesForm.h"

#include "store/Schema.h"
#include "ui/ActionSetToolBar.h"
#include "ui/NamedTab.h"
#include "ui/ShareForm.h"
#include "ui/TextConversion.h"
#include "ui_SharesForm.h"

SharesForm::SharesForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::SharesForm)
{
    mp_ui->setupUi(this);
}

SharesForm::~SharesForm()
{
    RemoveDataHandlers();
    delete mp_ui;
}

void SharesForm::Init()
{
    PathNode* lp_loaded = new PathNode(&d, "user_share");
    // The handler is tied to the share's "user_share_loaded" link becoming connected, so a page
    // opens once a share is loaded rather than when the share item appears.
    new PathNode(lp_loaded, "user_share_loaded", NewlyConnected);
    d.AddPathEventHandler(
        lp_loaded, Track(new EventHandler<SharesForm, Item*>(this, &SharesForm::OnUserShare)));
    d.GetType("user_share")
        ->m_itemRemoved.Add(
            Track(new EventHandler<SharesForm, Item*>(this, &SharesForm::OnUserShareRemoved)));

    EnsureType("user_share_tab", true, false, true);
    EnsureType("user_share_folder_node", false, false, true);
    EnsureType("user_share_file_node", false, false, true);
    // One-to-one links let a share find its page, and let each row node find its single folder or
    // file record, as ShareForm and OnUserShareRemoved expect.
    EnsureRelation("user_share_tab", "user_share", One, One);
    EnsureRelation("user_share_folder_node", "user_share_folder", One, One);
    EnsureRelation("user_share_file_node", "user_share_file", One, One);

    connect(
        mp_ui->tabControl, &QTabWidget::tabCloseRequested, this, &SharesForm::OnTabCloseRequested);

    if (actionBar != nullptr) {
        const std::string l_icon = ":/icons/transfer_icon";
        actionBar->AddSetAction(
            "share_folders", "download_share_folder", "Download Folder", l_icon, true);
        actionBar->AddSetAction(
            "share_files", "download_share_file", "Download File", l_icon, true);
    }
}

ShareForm* SharesForm::GetShareForm(int i_index) const
{
    return qobject_cast<ShareForm*>(mp_ui->tabControl->widget(i_index));
}

int SharesForm::GetTabCount() const
{
    return mp_ui->tabControl->count();
}

void SharesForm::OnUserShare(Item* ip_share)
{
    auto* lp_page = new ShareForm(ip_share, this);
    AddNamedTab(
        mp_ui->tabControl, lp_page, FromStoreText(ItemPtr(ip_share).HasItem("user").AsString()));
}

void SharesForm::OnUserShareRemoved(Item* ip_share)
{
    // Shares without an open page have no tab item, and nothing is done for them.
    ItemPtr l_tab = ItemPtr(ip_share).HasItem("user_share_tab");
    if (l_tab.IsNull()) {
        return;
    }
    // The tab item is keyed by the page's address, so it converts back to the page pointer.
    auto* lp_page = l_tab.AsPointer<ShareForm>();
    const int l_index = mp_ui->tabControl->indexOf(lp_page);
    if (l_index >= 0) {
        mp_ui->tabControl->removeTab(l_index);
    }
    // The share is in the middle of its own removal, so the variant that skips the store-wide
    // sweep is used.
    lp_page->DeleteForRemovedShare();
}

void SharesForm::OnTabCloseRequested(int i_index)
{
    ShareForm* lp_page = GetShareForm(i_index);
    if (lp_page == nullptr) {
        return;
    }
    // The tab goes before Delete, since Delete frees the page.
    mp_ui->tabControl->removeTab(i_index);
    lp_page->Delete();
}

/*
 * Shows one user's group memberships as a checkable list and writes each tick back to the store as
 * a connection between the user's "in_user_list" item and a "user_list_group" item. The
 * constructor fills the list from the existing groups in alphabetical order and subscribes to new
 * groups and to the user leaving the list. OnGroupItemChanged turns each check change into a
 * Connect or Disconnect. A group made with the new-group button gets its row through the same
 * added-group handler. Once the user leaves, m_userLeft blocks further writes, the handlers are
 * removed and the dialog closes.
 */
#include "ui/UserGroupsDialog.h"

#include "ui/TextConversion.h"
#include "ui_UserGroupsDialog.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

UserGroupsDialog::UserGroupsDialog(const std::string& i_user, QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::UserGroupsDialog)
    , m_user(i_user)
{
    mp_ui->setupUi(this);
    Type* lp_groups = d.GetType("user_list_group");
    // Every group created later, including one made by OnNewGroupButtonClicked, arrives here and
    // gets an unticked row.
    lp_groups->m_itemAdded.Add(Track(
        new EventHandler<UserGroupsDialog, Item*>(this, &UserGroupsDialog::OnUserGroupAdded)));
    setWindowTitle(
        QStringLiteral("User Groups for [") + FromStoreText(m_user) + QStringLiteral("]"));

    Item* lp_user = d.GetType("user")->GetItem(m_user);
    // Null when the user is not on the list; then every row starts unticked.
    ItemPtr l_listed = ItemPtr(lp_user).HasItem("in_user_list");
    for (Item* lp_group : lp_groups->GetItems().SortAlphabetic(true)) {
        // A row is ticked only when the listed item exists and is already connected to that group.
        AddGroupEntry(lp_group->GetValue(), !l_listed.IsNull() && l_listed.IsConnected(lp_group));
    }
    // Connected only after the initial rows exist, so filling the list never writes to the store.
    connect(mp_ui->groupListWidget, &QListWidget::itemChanged, this,
        &UserGroupsDialog::OnGroupItemChanged);

    // The user leaving the list: ticks would have nothing to attach to.
    PathNode* lp_left = new PathNode(lp_user);
    // Fires when the user's in_user_list edge goes away, not when it appears.
    new PathNode(lp_left, "in_user_list", NewlyDisconnected);
    d.AddPathEventHandler(lp_left,
        Track(new EventHandler<UserGroupsDialog, Item*>(this, &UserGroupsDialog::OnUserLeftList)));
}

UserGroupsDialog::~UserGroupsDialog()
{
    // The handlers go first, so no store event can reach the dialog while its widgets are being
    // deleted.
    RemoveDataHandlers();
    delete mp_ui;
}

UserGroupsDialog* UserGroupsDialog::ShowFor(const std::string& i_user, QWidget* ip_parent)
{
    auto* lp_dialog = new UserGroupsDialog(i_user, ip_parent);
    // Qt deletes the dialog when it closes, so the pointer ShowFor returns is valid only until
    // then.
    lp_dialog->setAttribute(Qt::WA_DeleteOnClose);
    lp_dialog->setModal(false);
    lp_dialog->show();
    return lp_dialog;
}

QListWidget* UserGroupsDialog::GetGroupList() const
{
    return mp_ui->groupListWidget;
}

QLineEdit* UserGroupsDialog::GetNewGroupEdit() const
{
    return mp_ui->newGroupEdit;
}

QPushButton* UserGroupsDialog::GetNewGroupButton() const
{
    return mp_ui->newGroupButton;
}

void UserGroupsDialog::AddGroupEntry(const std::string& i_group, bool i_checked)
{
    // Filled before it joins the list, so no change is reported for it.
    auto* lp_entry = new QListWidgetItem(FromStoreText(i_group));
    // The raw store bytes are kept as the group's key; OnGroupItemChanged looks the group up by
    // these, not by the converted display text.
    lp_entry->setData(Qt::UserRole, QByteArray(i_group.data(), static_cast<int>(i_group.size())));
    lp_entry->setFlags(lp_entry->flags() | Qt::ItemIsUserCheckable);
    lp_entry->setCheckState(i_checked ? Qt::Checked : Qt::Unchecked);
    mp_ui->groupListWidget->addItem(lp_entry);
}

void UserGroupsDialog::OnUserGroupAdded(Item* ip_group)
{
    AddGroupEntry(ip_group->GetValue(), false);
}

void UserGroupsDialog::OnNewGroupButtonClicked()
{
    // Leading and trailing blanks are dropped, and the edit is cleared even when the name turns
    // out empty.
    const QString l_name = mp_ui->newGroupEdit->text().trimmed();
    mp_ui->newGroupEdit->clear();
    if (l_name.isEmpty()) {
        return;
    }
    // No row is added here; the store's item-added event adds it through OnUserGroupAdded.
    d.GetType("user_list_group")->GetItem(ToStoreText(l_name));
}

void UserGroupsDialog::OnGroupItemChanged(QListWidgetItem* ip_entry)
{
    // Ignored after the user has left, for partial check states and for rows without text.
    if (m_userLeft || ip_entry == nullptr || ip_entry->checkState() == Qt::PartiallyChecked
        || ip_entry->text().isEmpty()) {
        return;
    }
    // Looked up, never made: making it would put the user back on the list.
    ItemPtr l_listed = d.GetType("user")->HasItem(m_user).HasItem("in_user_list");
    if (l_listed.IsNull()) {
        return;
    }
    Item* lp_group
        = d.GetType("user_list_group")->GetItem(ip_entry->data(Qt::UserRole).toByteArray());
    // Only a change of state is written, so an unchanged tick never connects or disconnects twice.
    const bool l_connected = l_listed.IsConnected(lp_group);
    if (ip_entry->checkState() == Qt::Checked && !l_connected) {
        l_listed.Connect(lp_group);
    } else if (ip_entry->checkState() == Qt::Unchecked && l_connected) {
        l_listed.Disconnect(lp_group);
    }
}

void UserGroupsDialog::OnUserLeftList(Item* /*ip_user*/)
{
    // The flag is set first, so any check change emitted while disabling or closing is dropped.
    m_userLeft = true;
    RemoveDataHandlers();
    mp_ui->groupListWidget->setEnabled(false);
    close();
}

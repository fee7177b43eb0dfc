/*
 * Lets the user pick a folder and who may see it, then on accept records the folder in the store
 * with one kind of access: the public item, the user list item, or the checked groups. The group
 * list is filled once from the store's groups, each entry carrying the group's exact bytes so it
 * can be found again at accept. The two check box slots keep the choices consistent: everyone
 * implies the user list, and either one disables the group list. accept ignores an empty path,
 * refuses an unreadable folder with a message in the dialog, and asks before sharing with no one.
 */
#include "ui/AddSharedFolderDialog.h"

#include "store/Data.h"
#include "ui/TextConversion.h"
#include "ui_AddSharedFolderDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The group's value, kept on its entry: the group item may go while the dialog is open.
constexpr int GroupNameRole = Qt::UserRole;

} // namespace

AddSharedFolderDialog::AddSharedFolderDialog(QWidget* ip_parent)
    : QDialog(ip_parent)
    , mp_ui(new Ui::AddSharedFolderDialog)
{
    setAttribute(Qt::WA_DeleteOnClose);
    mp_ui->setupUi(this);
    for (Item* lp_group : d.GetType("user_list_group")->GetItems()) {
        QListWidgetItem* lp_entry
            = new QListWidgetItem(FromStoreText(lp_group->GetValue()), mp_ui->groupsListWidget);
        lp_entry->setFlags(lp_entry->flags() | Qt::ItemIsUserCheckable);
        lp_entry->setCheckState(Qt::Unchecked);
        // The exact bytes, not the converted text, are what accept looks the group up with.
        lp_entry->setData(GroupNameRole, QByteArray::fromStdString(lp_group->GetValue()));
    }
    // A refusal speaks of the folder it refused; a new folder makes it stale.
    connect(mp_ui->selectedFolderEdit, &QLineEdit::textChanged, this, [this] {
        // The label exists only after the first refusal.
        if (mp_errorLabel)
            mp_errorLabel->setVisible(false);
    });
    connect(mp_ui->pushButton, &QPushButton::clicked, this,
        &AddSharedFolderDialog::OnSelectFolderClicked);
    connect(mp_ui->everyoneCheckBox, &QCheckBox::stateChanged, this,
        &AddSharedFolderDialog::OnAccessibleToEveryoneCheckStateChanged);
    connect(mp_ui->userListCheckBox, &QCheckBox::stateChanged, this,
        &AddSharedFolderDialog::OnAccessibleToUserListCheckStateChanged);
}

AddSharedFolderDialog::~AddSharedFolderDialog()
{
    delete mp_ui;
}

void AddSharedFolderDialog::OnSelectFolderClicked()
{
    // Opens where the user already pointed, or at home: never in the program's working folder.
    const QString l_current = mp_ui->selectedFolderEdit->text();
    QFileDialog l_chooser(this, QStringLiteral("Select Folder to Share"),
        QFileInfo(l_current).isDir() ? l_current : QDir::homePath());
    l_chooser.setFileMode(QFileDialog::Directory);
    if (l_chooser.exec() != QDialog::Accepted)
        return;
    const QStringList l_selected = l_chooser.selectedFiles();
    // The chooser may still return nothing; the edit then keeps its text.
    if (!l_selected.isEmpty())
        mp_ui->selectedFolderEdit->setText(l_selected.first());
}

void AddSharedFolderDialog::OnAccessibleToEveryoneCheckStateChanged(int i_state)
{
    if (i_state == Qt::Checked) {
        // Everyone implies the user list, so that box is ticked and locked while everyone is.
        mp_ui->userListCheckBox->setChecked(true);
        mp_ui->userListCheckBox->setEnabled(false);
        mp_ui->groupsListWidget->setEnabled(false);
    } else {
        mp_ui->userListCheckBox->setEnabled(true);
        // The user list box stays ticked after everyone is cleared, so groups stay disabled until
        // that box is cleared too.
        mp_ui->groupsListWidget->setEnabled(!mp_ui->userListCheckBox->isChecked());
    }
}

void AddSharedFolderDialog::OnAccessibleToUserListCheckStateChanged(int i_state)
{
    mp_ui->groupsListWidget->setEnabled(i_state != Qt::Checked);
}

bool AddSharedFolderDialog::AnyGroupChecked() const
{
    for (int l_index = 0; l_index < mp_ui->groupsListWidget->count(); ++l_index) {
        if (mp_ui->groupsListWidget->item(l_index)->checkState() == Qt::Checked)
            return true;
    }
    return false;
}

void AddSharedFolderDialog::ShowError(const QString& i_text)
{
    // Made on first use and added to the dialog's layout; later refusals reuse it.
    if (!mp_errorLabel) {
        mp_errorLabel = new QLabel(this);
        mp_errorLabel->setObjectName(QStringLiteral("errorLabel"));
        mp_errorLabel->setStyleSheet(QStringLiteral("color: #a40000;"));
        mp_errorLabel->setWordWrap(true);
        layout()->addWidget(mp_errorLabel);
    }
    mp_errorLabel->setText(i_text);
    mp_errorLabel->setVisible(true);
}

void AddSharedFolderDialog::accept()
{
    const QString l_path = mp_ui->selectedFolderEdit->text();
    // An empty path leaves the dialog open with no message.
    if (l_path.isEmpty())
        return;
    // Sharing what does not exist, or cannot be read, would list an empty share as shared.
    const QFileInfo l_info(l_path);
    // Both QFileInfo and QDir are asked; any refusal keeps the dialog open with the reason shown.
    if (!l_info.isDir() || !l_info.isReadable() || !QDir(l_path).isReadable()) {
        ShowError(QStringLiteral("%1 is not a folder that can be read.").arg(l_path));
        return;
    }
    // The folder is fine now: an earlier refusal must not stand beside the question below.
    if (mp_errorLabel)
        mp_errorLabel->setVisible(false);
    // No one chosen becomes everyone only with the user's consent; Cancel or closing the box
    // leaves the dialog open.
    if (!mp_ui->everyoneCheckBox->isChecked() && !mp_ui->userListCheckBox->isChecked()
        && !AnyGroupChecked()) {
        QMessageBox l_question(QMessageBox::Question, QStringLiteral("Share Folder"),
            QStringLiteral("No one was chosen to see this folder. Share it with everyone?"),
            QMessageBox::NoButton, this);
        QPushButton* lp_everyone
            = l_question.addButton(QStringLiteral("Share with Everyone"), QMessageBox::AcceptRole);
        l_question.addButton(QMessageBox::Cancel);
        l_question.exec();
        if (l_question.clickedButton() != lp_everyone)
            return;
        mp_ui->everyoneCheckBox->setChecked(true);
    }

    // An already shared folder keeps its item (and its index); its access is what this
    // dialog says now, not the sum of every earlier choice.
    ItemPtr l_folder = d.GetType("shared_folder")->NewItem(ToStoreText(l_path));
    ItemSet l_access;
    // Only one kind of access is kept: everyone before the user list, the user list before groups;
    // a group gone since the dialog opened is skipped.
    if (mp_ui->everyoneCheckBox->isChecked()) {
        l_access.insert(d.GetType("shared_public")->GetGlobalNullItem());
    } else if (mp_ui->userListCheckBox->isChecked()) {
        l_access.insert(d.GetType("shared_userlist")->GetGlobalNullItem());
    } else {
        Type* lp_groups = d.GetType("user_list_group");
        for (int l_index = 0; l_index < mp_ui->groupsListWidget->count(); ++l_index) {
            QListWidgetItem* lp_entry = mp_ui->groupsListWidget->item(l_index);
            if (lp_entry->checkState() != Qt::Checked)
                continue;
            ItemPtr l_group
                = lp_groups->HasItem(lp_entry->data(GroupNameRole).toByteArray().toStdString());
            if (!l_group.IsNull())
                l_access.insert(l_group);
        }
    }

    // Links not in the new choice are cut first, so clearing a group really takes it away; every
    // chosen item is then connected.
    for (const char* lp_type : {"shared_public", "shared_userlist", "user_list_group"}) {
        for (Item* lp_previous : l_folder.GetItems(lp_type)) {
            if (!l_access.contains(lp_previous))
                l_folder.Disconnect(lp_previous);
        }
    }
    for (Item* lp_item : l_access)
        l_folder.Connect(lp_item);
    QDialog::accept();
}

#pragma once

#include "store/Data.h"

#include <QWidget>

class ShareForm;

namespace Ui {
class SharesForm;
}

// The "Shares" page: one closable tab per share list received from another user.
class SharesForm : public QWidget, public DataHandler
{
    Q_OBJECT

public:
    explicit SharesForm(QWidget* ip_parent = nullptr);
    ~SharesForm() override;

    // Needs the sharing manager's "user_share" schema.
    void Init();

    // The page of the tab, or null.
    ShareForm* GetShareForm(int i_index) const;
    int GetTabCount() const;

public slots:
    void OnTabCloseRequested(int i_index);

private:
    void OnUserShare(Item* ip_share);
    // A share going away while its page is open (a newer list replaces it): the page goes
    // first, while the share's records still exist.
    void OnUserShareRemoved(Item* ip_share);

    Ui::SharesForm* mp_ui;
};

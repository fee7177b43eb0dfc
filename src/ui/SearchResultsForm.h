#pragma once

#include <QWidget>

class QLineEdit;
class QTreeWidget;

namespace Ui {
class SearchResultsForm;
}

// The page of one search: the user, folder and file tree of its results and a filter field.
class SearchResultsForm : public QWidget
{
    Q_OBJECT

public:
    explicit SearchResultsForm(QWidget* ip_parent = nullptr);
    ~SearchResultsForm() override;

    QTreeWidget* searchResults() const;
    QLineEdit* filterEdit() const;

    void SetSortingParamters(int i_column, Qt::SortOrder i_order);
    int SortColumn() const { return m_sortColumn; }
    // Sorts the tree once; new rows stay where they are added until the next call.
    void Sort();

private:
    Ui::SearchResultsForm* mp_ui;
    int m_sortColumn = 1;
    Qt::SortOrder m_sortOrder = Qt::DescendingOrder;
};

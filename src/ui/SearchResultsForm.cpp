/*
 * Wraps the generated search page and keeps one sort column and order for its result tree:
 * SetSortingParamters only records them and Sort applies them, so rows added between two Sort
 * calls keep their positions.
 */
#include "ui/SearchResultsForm.h"

#include "ui_SearchResultsForm.h"

SearchResultsForm::SearchResultsForm(QWidget* ip_parent)
    : QWidget(ip_parent)
    , mp_ui(new Ui::SearchResultsForm)
{
    mp_ui->setupUi(this);
}

SearchResultsForm::~SearchResultsForm()
{
    delete mp_ui;
}

QTreeWidget* SearchResultsForm::searchResults() const
{
    return mp_ui->searchResultsTreeWidget;
}

QLineEdit* SearchResultsForm::filterEdit() const
{
    return mp_ui->filterEdit;
}

void SearchResultsForm::SetSortingParamters(int i_column, Qt::SortOrder i_order)
{
    m_sortColumn = i_column;
    m_sortOrder = i_order;
}

void SearchResultsForm::Sort()
{
    mp_ui->searchResultsTreeWidget->sortByColumn(m_sortColumn, m_sortOrder);
}

#pragma once
// The page actions of the thumbnail list's context menu: rotate, insert a blank
// page or another PDF's pages, extract, delete. The menu is opened for a set of
// pages, which becomes the selection before a command runs.
#include <QString>

#include <set>

class DocumentViewModel;
class QMenu;

namespace PageActions {

// "Delete Page" for one page, else "Delete Pages"; the count is that of `pages`,
// or of the model's target pages when `pages` is empty.
QString deleteTitle(const DocumentViewModel& model, const std::set<int>& pages);
// Makes `pages` the selection unless it is empty or already the selection.
void adopt(DocumentViewModel& model, const std::set<int>& pages);
// Fills a menu with the six commands for `pages`.
void fill(QMenu* menu, DocumentViewModel* model, const std::set<int>& pages);
// The open panel for one PDF (the model's choosePdfToInsert, else the desktop's),
// then its pages after the target pages.
void chooseFileAndInsertPages(DocumentViewModel& model);
// The desktop's Open dialog for the PDF to insert, starting in the folder last
// used or the document's.
QString choosePdfToInsertDefault(const QString& documentPath);

}  // namespace PageActions

#pragma once
#include <QPointer>
#include <QWidget>

class DocumentViewModel;

class OutlineSidebar : public QWidget {
    Q_OBJECT
public:
    explicit OutlineSidebar(DocumentViewModel* model, QWidget* parent = nullptr);

private:
    QPointer<DocumentViewModel> model_;
};

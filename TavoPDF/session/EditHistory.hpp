#pragma once
// The undo history of one document window. A change is recorded the moment it is
// asked for, before it has run: the Edit menu names it at once and Undo undoes it,
// whether it has landed or not. A step that then fails leaves the history; the
// saved state is remembered as the step it followed, so a save that waited behind
// changes marks the state it wrote, not the one the window has reached since.
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class EditStep {
public:
    explicit EditStep(QString text) : text_(std::move(text)) {}
    virtual ~EditStep();
    EditStep(const EditStep&) = delete;
    EditStep& operator=(const EditStep&) = delete;
    const QString& text() const { return text_; }
    // Called when the history moves back over the step, then forward again; the
    // step was under way or done already when it was recorded.
    virtual void undo() = 0;
    virtual void redo() = 0;

private:
    friend class EditHistory;
    QString text_;
    // Once removed: the step below it then, which stands for the same state.
    std::shared_ptr<EditStep> standsFor_;
    bool removed_ = false;
};

class EditHistory : public QObject {
    Q_OBJECT
public:
    // A state of the history: the step it ends with (none: the start).
    using Mark = std::shared_ptr<EditStep>;

    explicit EditHistory(QObject* parent = nullptr);
    ~EditHistory() override;

    // Records a step whose change is already under way, dropping what could be redone.
    void push(std::shared_ptr<EditStep> step);
    void undo();
    void redo();
    // Takes a step out wherever it is (a change that failed: the state it would
    // have made is the one below it). Nothing of it is undone or redone.
    void remove(const EditStep* step);
    void clear();

    int count() const { return int(steps_.size()); }
    int index() const { return index_; }
    const EditStep* step(int index) const;
    QString text(int index) const;
    bool canUndo() const { return index_ > 0; }
    bool canRedo() const { return index_ < count(); }
    QString undoText() const;
    QString redoText() const;

    Mark mark() const;
    bool isClean() const;
    void setClean() { setClean(mark()); }
    // The document was saved in that state.
    void setClean(const Mark& mark);

signals:
    void indexChanged(int index);
    void cleanChanged(bool clean);
    void canUndoChanged(bool canUndo);
    void canRedoChanged(bool canRedo);
    void undoTextChanged(const QString& text);
    void redoTextChanged(const QString& text);

private:
    struct Shown;
    Shown shown() const;
    void announce(const Shown& before);
    static Mark resolved(Mark mark);

    std::vector<std::shared_ptr<EditStep>> steps_;
    int index_ = 0;
    Mark clean_;
};

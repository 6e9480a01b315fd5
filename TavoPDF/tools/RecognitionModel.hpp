#pragma once
// Text recognition of a window's document: finding pages that look scanned, and
// runs that recognise pages one at a time off the main thread and end in one edit.
#include "session/DocumentViewModel.hpp"
#include "tools/TextRecognizer.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RecognitionModel : public FeatureModel {
    Q_OBJECT
public:
    // Looks for pages without text now and whenever the document or its bytes change.
    explicit RecognitionModel(DocumentViewModel& session);
    ~RecognitionModel() override;

    // The run recognising pages now, if any.
    const std::optional<RecognitionProgress>& recognition() const { return recognition_; }
    // Pages among the first 200 with no text but with ink, ascending.
    const std::vector<int>& pagesWithoutText() const { return pagesWithoutText_; }
    bool scanBannerDismissed() const { return scanBannerDismissed_; }
    void dismissScanBanner();
    // Looks for pages without text on a copy of the bytes in the background; kept
    // only while the document still holds those bytes.
    void refreshPagesWithoutText();
    // How that look tells a page that looks scanned: no text of its own, but ink.
    // Called off the main thread.
    using PageLook = std::function<bool(const DisplayDocument& pdf, int page)>;
    void setPageLook(PageLook look);
    // Recognises the pages (those without text but with ink) into one undo step
    // "Recognize Text"; does nothing while a run shows progress.
    void startRecognition(const std::vector<int>& pages);
    // Stops the run before its next page; nothing of it reaches the document.
    void cancelRecognition();

    // What a run that added text says of the pages where it found none, numbered
    // from 1: "No text was found on page 2." or "... on pages 2, 4–6 and 9."
    static QString noTextFoundOn(const std::vector<int>& pages);

signals:
    void recognitionChanged();
    void pagesWithoutTextChanged();
    void scanBannerDismissedChanged();

private:
    struct RecognitionTask;
    struct RecognitionRun;
    // Looks again once the page view has drawn a page of the version, or a little
    // later when nothing is drawn.
    void refreshAfterDrawing();
    void refreshIfWaiting();
    void recognizeText(const std::vector<int>& pages, const std::shared_ptr<RecognitionTask>& task);
    void recognizeNextPage(const std::shared_ptr<RecognitionRun>& run);
    void finishRecognition(const std::shared_ptr<RecognitionRun>& run);
    void endRecognition();

    std::optional<RecognitionProgress> recognition_;
    std::vector<int> pagesWithoutText_;
    bool scanBannerDismissed_ = false;
    bool refreshWaiting_ = false;
    std::shared_ptr<RecognitionTask> recognitionTask_;
    PageLook look_;
    // Counts the looks for scanned pages asked for; a look goes on while it is the last.
    std::shared_ptr<std::atomic<quint64>> looks_ = std::make_shared<std::atomic<quint64>>(0);
};

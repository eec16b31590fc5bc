#pragma once

#include "Platform/UI/views/ActivityIndicator.h"
#include "Platform/UI/views/ProgressView.h"
#include "Submodules/VeltoFileKit/Submodules/KRUtilities/Classes/KREditableCollectionViewCell.h"

#include <QDateTime>
#include <QPointer>

namespace ui {
class ActivityIndicator;
class Button;
class Label;
class ProgressView;
} // namespace ui

// A document browser's grid cell: title and date under the thumbnail, a corner badge for the cloud state, a
// transfer's progress bar and spinner, a shudder, and a folder highlight while a drag hovers over it.
class KRDocumentCollectionViewCell : public KREditableCollectionViewCell
{
    Q_OBJECT

public:
    explicit KRDocumentCollectionViewCell(const QRectF &frame = QRectF(0, 0, 200, 260), QWidget *parent = nullptr);

    // Phones use the picture's "iPhone.png" variant.
    static ui::Image imageNamed(const QString &name);
    static QString pictureName(const QString &name, bool tablet);

    void setTitle(const QString &title);
    void setDate(const QDateTime &date);
    void setThumbnail(const ui::Image &image) override;
    void configureSelectionView(const QRectF &rect) override;
    void setImageUnderFold(const ui::Image &image);
    void setProgress(double progress);
    void enableSpinner();
    void disableSpinner();
    void shudder();
    void endShudder();
    void setCloudState(int state);
    void showFolderHighlight();
    void hideFolderHighlight();
    QString accessibilityLabel() const;

    ui::Button *titleButton() const { return m_titleButton; }
    ui::Label *dateLabel() const { return m_dateLabel; }
    ui::ImageView *folderHighlightView() const { return m_folderHighlightView; }
    ui::ImageView *foldView() const { return m_foldView; }
    ui::ProgressView *progressView() const { return m_progressView; }
    ui::ActivityIndicator *spinnerView() const { return m_spinnerView; }
    QWidget *spinnerBackgroundView() const { return m_spinnerBackgroundView; }
    double progress() const { return m_progress; }
    int cloudState() const { return m_cloudState; }
    bool isFolder() const { return m_isFolder; }
    void setIsFolder(bool folder) { m_isFolder = folder; }
    // The shudder's angle now (radians).
    double rotation() const { return m_rotation; }

private:
    ui::Button *m_titleButton;
    ui::Label *m_dateLabel;
    ui::ImageView *m_foldView;
    QPointer<ui::ImageView> m_folderHighlightView;
    QPointer<ui::ProgressView> m_progressView;
    QPointer<ui::ActivityIndicator> m_spinnerView;
    QPointer<QWidget> m_spinnerBackgroundView;
    double m_progress = 0;
    int m_cloudState = 0;
    bool m_isFolder = false;
    double m_rotation = 0;
    quint64 m_shudderGeneration = 0;
    QRect m_thumbnailRestFrame;
};

/*
 * Shows one image file scaled to fit its own top-level window, with the file name and a close
 * button beneath it. `showPhoto` decodes the file into `m_image` and brings the window forward,
 * and every resize scales that kept image again to the label's current size.
 */
#include "PhotoViewer.h"

#include "ScreenPlacement.h"
#include "ToolWindow.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PhotoViewer::PhotoViewer(QWidget *parent)
    : QWidget(parent), m_pictureLabel(new QLabel(this)), m_nameLabel(new QLabel(this)),
      m_closeButton(new QPushButton(this))
{
    setObjectName(QStringLiteral("photoViewer"));
    // The flag makes it a top-level window, even though it has a parent.
    setWindowFlags(Qt::Window);
    ToolWindow::equip(this);
    m_pictureLabel->setObjectName(QStringLiteral("pictureLabel"));
    m_nameLabel->setObjectName(QStringLiteral("nameLabel"));
    m_closeButton->setObjectName(QStringLiteral("closeButton"));
    m_pictureLabel->setAlignment(Qt::AlignCenter);
    // With an Ignored size policy, the pixmap's size does not push the label, and so the window,
    // to grow. The minimum size keeps the picture from collapsing.
    m_pictureLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_pictureLabel->setMinimumSize(160, 120);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(m_pictureLabel, 1);
    auto *row = new QHBoxLayout;
    row->addWidget(m_nameLabel, 1);
    row->addWidget(m_closeButton);
    layout->addLayout(row);

    connect(m_closeButton, &QPushButton::clicked, this, &QWidget::close);
    retranslate();
    ScreenPlacement::sizeAndCentre(this, QSizeF(0.7, 0.8));
}

// If decoding fails, it returns before touching any member, so a previously shown photo and its
// path stay as they were.
bool PhotoViewer::showPhoto(const QString &path)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    if (image.isNull())
        return false;
    m_path = path;
    m_image = image;
    m_nameLabel->setText(QFileInfo(path).fileName());
    setWindowTitle(QFileInfo(path).fileName());
    fit();
    show();
    raise();
    activateWindow();
    return true;
}

void PhotoViewer::fit()
{
    if (m_image.isNull())
        return;
    // Scaling always starts from the full-size `m_image`, so repeated resizes do not blur the
    // picture step by step.
    m_pictureLabel->setPixmap(QPixmap::fromImage(
        m_image.scaled(m_pictureLabel->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void PhotoViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fit();
}

void PhotoViewer::retranslate()
{
    m_closeButton->setText(tr("关闭"));
}

void PhotoViewer::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

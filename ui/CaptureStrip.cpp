/*
 * Shows a horizontally scrolling row of tiles, one per capture, newest first, read from the
 * database according to the current mode. refresh() keeps the tiles of unchanged captures, makes
 * new ones through makeTile(), and asks the ThumbnailLoader for every image it has not cached.
 * showThumbnail() then puts each loaded image on every tile whose capture resolves to that path.
 * Report marks are a list of absolute photo paths capped at maxMarked; setMark() and refresh()
 * change it, and updateMarkBoxes() brings the checkboxes in line without re-entering setMark().
 * The strip's height is fixed from a hidden sample tile.
 */
#include "CaptureStrip.h"

#include "ExaminationText.h"
#include "FileManager.h"
#include "PhotoViewer.h"
#include "StationDatabase.h"
#include "StationDialogs.h"
#include "ThumbnailLoader.h"
#include "ToolWindow.h"

#include <QCheckBox>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The loader works at this size too, and the picture button is 6 pixels larger each way.
const QSize thumbnailSize(160, 90);

// The play sign over a video's first frame, so a video is told from a photo at a glance.
void drawVideoMark(QImage &image)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle is 45% of the shorter edge, centred: for 160x90 the side is 40.5 and its top-left
    // corner is at (59.75, 24.75).
    const qreal side = qMin(image.width(), image.height()) * 0.45;
    const QRectF circle(QPointF(image.width() - side, image.height() - side) / 2,
                        QSizeF(side, side));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 150));
    painter.drawEllipse(circle);
    QPainterPath triangle;
    const QPointF c = circle.center();
    // The triangle points right, with r about 11.3 for a 40.5 side.
    const qreal r = side * 0.28;
    triangle.moveTo(c + QPointF(-r * 0.7, -r));
    triangle.lineTo(c + QPointF(r * 1.1, 0));
    triangle.lineTo(c + QPointF(-r * 0.7, r));
    triangle.closeSubpath();
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawPath(triangle);
}

QImage placeholder(const QString &text)
{
    QImage image(thumbnailSize, QImage::Format_RGB32);
    image.fill(QColor(40, 44, 52));
    // An empty text gives a plain tile, used while the real thumbnail is loading.
    if (!text.isEmpty()) {
        QPainter painter(&image);
        QFont font = painter.font();
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(QColor(200, 200, 200));
        painter.drawText(image.rect().adjusted(4, 4, -4, -4), Qt::AlignCenter | Qt::TextWordWrap,
                         text);
    }
    return image;
}

} // namespace

// m_day starts at today; m_row is reparented to the scroll area by setWidget().
CaptureStrip::CaptureStrip(records::StationDatabase *database, QWidget *parent)
    : QWidget(parent), m_database(database), m_day(QDate::currentDate()),
      m_loader(new ThumbnailLoader(thumbnailSize, this)), m_scroll(new QScrollArea(this)),
      m_row(new QWidget), m_rowLayout(new QHBoxLayout(m_row)), m_emptyLabel(new QLabel(m_row))
{
    setObjectName(QStringLiteral("captureStrip"));
    // The style sheet selects tiles by the object name captureTile, which makeTile() sets.
    setStyleSheet(ToolWindow::compactStyle() +
                  QStringLiteral(" QToolButton { border-radius: 4px; padding: 1px; }"
                                 " QFrame#captureTile { border: 1px solid #32435E;"
                                 " border-radius: 4px; }"));
    m_scroll->setObjectName(QStringLiteral("captureScroll"));
    m_emptyLabel->setObjectName(QStringLiteral("emptyLabel"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No vertical bar, because the height is fixed to exactly one tile.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_rowLayout->setContentsMargins(2, 2, 2, 2);
    m_rowLayout->setSpacing(6);
    // Tiles are inserted ahead of the empty label, and the trailing stretch keeps them packed at
    // the left.
    m_rowLayout->addWidget(m_emptyLabel);
    m_rowLayout->addStretch(1);
    m_scroll->setWidget(m_row);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_scroll);

    // Images come back through ready(), matched to tiles by absolute path.
    connect(m_loader, &ThumbnailLoader::ready, this, &CaptureStrip::showThumbnail);
    retranslate();
    // Sized now, so the strip has its final height before it shows any tile.
    fitHeight();
}

void CaptureStrip::showOpenExamination()
{
    m_mode = Mode::OpenExamination;
    refresh();
}

void CaptureStrip::showExamination(qint64 examinationId)
{
    m_mode = Mode::Examination;
    m_examinationId = examinationId;
    refresh();
}

void CaptureStrip::showUnassigned(const QDate &day)
{
    m_mode = Mode::Unassigned;
    m_day = day;
    refresh();
}

void CaptureStrip::refresh()
{
    QList<records::Capture> captures;
    // Without a database the list stays empty, and every old tile is removed below.
    if (m_database) {
        if (m_mode == Mode::Examination) {
            // Examination mode with id 0 shows nothing.
            if (m_examinationId != 0)
                captures = m_database->captures(m_examinationId);
        } else if (m_mode == Mode::Unassigned) {
            captures = m_database->unassignedCaptures(m_day);
        } else if (const auto open = m_database->openExamination()) {
            // With no open examination, OpenExamination mode falls back to today's unassigned
            // captures.
            captures = m_database->captures(open->id);
        } else {
            captures = m_database->unassignedCaptures(QDate::currentDate());
        }
    }
    // Newest first, with ties broken by the higher id: two captures at the same second with ids 7
    // and 9 show 9 first.
    std::stable_sort(captures.begin(), captures.end(),
                     [](const records::Capture &a, const records::Capture &b) {
                         return a.time > b.time || (a.time == b.time && a.id > b.id);
                     });

    // Tiles of captures that look the same are kept (refreshed after every capture,
    // the strip then makes one tile); the others go later, as this may run from one
    // of their own buttons.
    QHash<qint64, Tile> previous;
    // m_tiles is empty after the swap and is rebuilt in the new order below.
    previous.swap(m_tiles);
    // The previous capture data, compared field by field to decide whether a tile can be reused.
    QHash<qint64, records::Capture> shownBefore;
    for (const records::Capture &capture : qAsConst(m_captures))
        shownBefore.insert(capture.id, capture);
    // Only taken out of the layout, not deleted, so kept tiles can be reinserted in the new order.
    for (const Tile &tile : qAsConst(previous))
        m_rowLayout->removeWidget(tile.frame);
    m_captures = captures;

    QList<ThumbnailLoader::Job> wanted;
    QStringList shownPhotos;
    int index = 0;
    for (const records::Capture &capture : qAsConst(m_captures)) {
        const QString path = m_database->absolutePath(capture.path);
        if (capture.kind == records::CaptureKind::Photo)
            shownPhotos << path;
        const auto before = shownBefore.constFind(capture.id);
        // A tile is reused only when the capture was shown before, still has its tile, and its
        // path, missing flag, time and video length are unchanged.
        const bool same = before != shownBefore.constEnd() && previous.contains(capture.id) &&
                          before->path == capture.path && before->missing == capture.missing &&
                          before->time == capture.time &&
                          before->videoLengthMs == capture.videoLengthMs;
        // take() removes a reused tile from previous, so whatever is left there afterwards is
        // stale.
        const Tile tile = same ? previous.take(capture.id) : makeTile(capture);
        // Missing files keep their labelled placeholder and are never requested.
        if (!capture.missing) {
            // A kept tile still waiting for its thumbnail is asked for again.
            const QImage cached = m_loader->cached(path);
            if (cached.isNull())
                wanted << ThumbnailLoader::Job{path, capture.kind == records::CaptureKind::Video};
            else if (!same)
                setPicture(tile, capture, cached);
        }
        m_tiles.insert(capture.id, tile);
        // The running index puts tiles in the sorted order, before the empty label and the
        // stretch.
        m_rowLayout->insertWidget(index++, tile.frame);
        // At once rather than when the layout gets to it, so the strip is whole on return.
        tile.frame->show();
    }
    for (const Tile &tile : qAsConst(previous)) {
        // Hidden at once so they vanish now; deleteLater() defers their destruction to the event
        // loop.
        tile.frame->hide();
        tile.frame->deleteLater();
    }
    // All uncached images are asked for in one request, which may be empty.
    m_loader->request(wanted);
    m_emptyLabel->setVisible(m_captures.isEmpty());
    fitHeight();

    // Marks keep their order, but only paths of photos still shown survive; the signal fires only
    // when the list actually changed.
    const QStringList before = m_marked;
    QStringList kept;
    for (const QString &path : qAsConst(m_marked)) {
        if (shownPhotos.contains(path))
            kept << path;
    }
    m_marked = kept;
    updateMarkBoxes();
    if (m_marked != before)
        emit markedChanged(m_marked);
}

CaptureStrip::Tile CaptureStrip::makeTile(const records::Capture &capture)
{
    Tile tile;
    // The tile's widgets are children of m_row, and the frame carries the capture id as a
    // property.
    auto *frame = new QFrame(m_row);
    frame->setObjectName(QStringLiteral("captureTile"));
    frame->setProperty("captureId", capture.id);
    tile.frame = frame;
    // Without a database the stored path is used as it is.
    const QString path = m_database ? m_database->absolutePath(capture.path) : capture.path;
    const bool video = capture.kind == records::CaptureKind::Video;

    tile.picture = new QToolButton(frame);
    tile.picture->setObjectName(QStringLiteral("pictureButton"));
    tile.picture->setIconSize(thumbnailSize);
    tile.picture->setFixedSize(thumbnailSize + QSize(6, 6));
    tile.picture->setToolTip(QFileInfo(path).fileName());
    // The lambda keeps the id, not the tile, so a click looks the capture up again, and an id no
    // longer listed is ignored.
    connect(tile.picture, &QToolButton::clicked, this,
            [this, id = capture.id] { openCapture(id); });

    tile.timeLabel = new QLabel(capture.time.toString(QStringLiteral("HH:mm:ss")), frame);
    tile.timeLabel->setObjectName(QStringLiteral("timeLabel"));
    tile.lengthLabel = new QLabel(frame);
    tile.lengthLabel->setObjectName(QStringLiteral("lengthLabel"));
    tile.lengthLabel->setVisible(video);
    // The length is shown only when stored; otherwise showThumbnail() may fill it in from the
    // loader.
    if (video && capture.videoLengthMs > 0)
        tile.lengthLabel->setText(ExaminationText::duration(capture.videoLengthMs));

    tile.deleteButton = new QToolButton(frame);
    tile.deleteButton->setObjectName(QStringLiteral("deleteButton"));
    tile.deleteButton->setText(tr("删除"));
    connect(tile.deleteButton, &QToolButton::clicked, this,
            [this, id = capture.id] { deleteCapture(id); });

    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);
    layout->addWidget(tile.picture);
    auto *info = new QHBoxLayout;
    info->addWidget(tile.timeLabel);
    info->addStretch(1);
    info->addWidget(tile.lengthLabel);
    layout->addLayout(info);
    auto *actions = new QHBoxLayout;
    // Only photos get a mark box; video tiles keep a null markBox, which updateMarkBoxes() and
    // retranslate() skip.
    if (!video) {
        tile.markBox = new QCheckBox(tr("报告"), frame);
        tile.markBox->setObjectName(QStringLiteral("markBox"));
        tile.markBox->setToolTip(tr("用于报告 (最多 %1 张)").arg(maxMarked));
        connect(tile.markBox, &QCheckBox::toggled, this,
                [this, path](bool on) { setMark(path, on); });
        actions->addWidget(tile.markBox);
    }
    actions->addStretch(1);
    actions->addWidget(tile.deleteButton);
    layout->addLayout(actions);

    // Missing files show a labelled placeholder; the others show a blank one until their thumbnail
    // arrives.
    if (capture.missing)
        setPicture(tile, capture, placeholder(tr("文件缺失")));
    else
        setPicture(tile, capture, placeholder(QString()));
    return tile;
}

void CaptureStrip::fitHeight()
{
    // As tall as a tile and the scroll bar, whether or not there are tiles yet.
    if (!m_probe) {
        records::Capture sample;
        sample.kind = records::CaptureKind::Photo;
        m_probe = makeTile(sample).frame;
        m_probe->hide();
    }
    // Polishing applies the style sheet first, so sizeHint() reflects the styled padding and
    // borders.
    m_probe->ensurePolished();
    // Tile height plus the 2+2 layout margins, the scroll bar's height and the frame on both
    // sides: a 140 px tile with a 12 px bar gives 156 plus twice the frame width.
    const int height = m_probe->sizeHint().height() + m_rowLayout->contentsMargins().top() +
                       m_rowLayout->contentsMargins().bottom() +
                       m_scroll->horizontalScrollBar()->sizeHint().height() +
                       2 * m_scroll->frameWidth();
    m_scroll->setFixedHeight(height);
}

void CaptureStrip::setPicture(const Tile &tile, const records::Capture &capture,
                              const QImage &image)
{
    // A null image means the loader could not read the file, so the tile says so instead of
    // staying blank.
    QImage shown = image.isNull() ? placeholder(tr("无法读取")) : image;
    // The mark is painted on the local image, leaving the caller's image unchanged.
    if (capture.kind == records::CaptureKind::Video)
        drawVideoMark(shown);
    tile.picture->setIcon(QIcon(QPixmap::fromImage(shown)));
}

void CaptureStrip::showThumbnail(const QString &path, const QImage &image, qint64 videoLengthMs)
{
    // One image can fill several tiles when captures share a path; images for captures no longer
    // shown match nothing and are dropped.
    for (const records::Capture &capture : qAsConst(m_captures)) {
        if (m_database->absolutePath(capture.path) != path)
            continue;
        const auto tile = m_tiles.constFind(capture.id);
        if (tile == m_tiles.constEnd())
            continue;
        setPicture(*tile, capture, image);
        // The loader's length fills the label only when the database had none.
        if (capture.kind == records::CaptureKind::Video && capture.videoLengthMs <= 0 &&
            videoLengthMs > 0)
            tile->lengthLabel->setText(ExaminationText::duration(videoLengthMs));
    }
}

void CaptureStrip::setMark(const QString &path, bool marked)
{
    const bool has = m_marked.contains(path);
    // Nothing changes when the state already matches, so no signal is sent.
    if (marked == has)
        return;
    // At the limit a fifth tick is undone by re-syncing the boxes, which unchecks the box just
    // ticked.
    if (marked && m_marked.size() >= maxMarked) {
        updateMarkBoxes();
        return;
    }
    if (marked)
        m_marked << path;
    else
        m_marked.removeAll(path);
    updateMarkBoxes();
    emit markedChanged(m_marked);
}

void CaptureStrip::clearMarks()
{
    // Already empty: no signal.
    if (m_marked.isEmpty())
        return;
    m_marked.clear();
    updateMarkBoxes();
    emit markedChanged(m_marked);
}

void CaptureStrip::updateMarkBoxes()
{
    // full is true at 4 marks. A marked box stays enabled so it can be unticked; unmarked boxes
    // are disabled when full or when the file is missing.
    const bool full = m_marked.size() >= maxMarked;
    for (const records::Capture &capture : qAsConst(m_captures)) {
        const Tile tile = m_tiles.value(capture.id);
        if (!tile.markBox)
            continue;
        const bool marked = m_marked.contains(m_database->absolutePath(capture.path));
        // Blocking signals stops setChecked() from calling setMark() back through the toggled
        // connection.
        const QSignalBlocker quiet(tile.markBox);
        tile.markBox->setChecked(marked);
        tile.markBox->setEnabled(marked || (!full && !capture.missing));
    }
}

void CaptureStrip::openCapture(qint64 captureId)
{
    const auto found =
        std::find_if(m_captures.cbegin(), m_captures.cend(),
                     [captureId](const records::Capture &c) { return c.id == captureId; });
    if (found == m_captures.cend())
        return;
    const QString path = m_database->absolutePath(found->path);
    // The file is checked on disk first, since the database record can outlive the file.
    if (!QFileInfo::exists(path)) {
        StationDialogs::warning(this, tr("打开"), tr("文件不在: %1").arg(path));
        return;
    }
    if (found->kind == records::CaptureKind::Video) {
        if (!FileManager::open(path))
            StationDialogs::warning(this, tr("打开"), tr("无法启动播放器: %1").arg(path));
        return;
    }
    // One viewer is shared by all photos and created on first use under the top-level window. The
    // QPointer becomes null if the viewer is destroyed, and a new one is then made.
    if (!m_viewer)
        m_viewer = new PhotoViewer(window());
    if (!m_viewer->showPhoto(path))
        StationDialogs::warning(this, tr("打开"), tr("无法读取照片: %1").arg(path));
}

void CaptureStrip::deleteCapture(qint64 captureId)
{
    const auto found =
        std::find_if(m_captures.cbegin(), m_captures.cend(),
                     [captureId](const records::Capture &c) { return c.id == captureId; });
    if (found == m_captures.cend() || !m_database)
        return;
    // What a report was made of is an administrator's to remove.
    if (found->examinationId != 0) {
        const std::optional<records::Examination> examination =
            m_database->examination(found->examinationId);
        if (examination && examination->reported &&
            !StationDialogs::permitted(this, Action::DeleteReportedExamination))
            return;
    }
    const bool video = found->kind == records::CaptureKind::Video;
    const QString name = QFileInfo(found->path).fileName();
    const QString question = (video ? tr("删除视频 %1?") : tr("删除照片 %1?")).arg(name) +
                             QLatin1Char('\n') +
                             tr("文件会移到存储目录的 trash 文件夹, 记录保留。");
    if (!StationDialogs::askYesNo(this, tr("删除"), question))
        return;
    if (!m_database->deleteCapture(captureId)) {
        StationDialogs::warning(this, tr("删除"),
                                tr("无法删除 %1: %2").arg(name, m_database->lastError()));
        return;
    }
    // Refreshed before the signal, so listeners already see the strip without the deleted capture.
    refresh();
    emit captureDeleted(captureId);
}

void CaptureStrip::retranslate()
{
    m_emptyLabel->setText(tr("没有拍摄"));
    // Only the translated texts change; the times and lengths are numbers.
    for (const records::Capture &capture : qAsConst(m_captures)) {
        const Tile tile = m_tiles.value(capture.id);
        if (!tile.frame)
            continue;
        tile.deleteButton->setText(tr("删除"));
        if (tile.markBox) {
            tile.markBox->setText(tr("报告"));
            tile.markBox->setToolTip(tr("用于报告 (最多 %1 张)").arg(maxMarked));
        }
    }
}

void CaptureStrip::changeEvent(QEvent *event)
{
    // A language switch re-sets the strip's texts before the base class handles the event.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

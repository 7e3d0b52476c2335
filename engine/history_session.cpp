#include "engine/history_session.h"

#include "base/event_turn.h"
#include "storage/history_db.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace qlx {

using namespace std::chrono_literals;

namespace {
// Said of a count or load that stopped because its window closed.
const QString kLoadStopped = QStringLiteral("загрузка прервана");
} // namespace

QString history_limit_text(qint64 limit)
{
    QLocale russian(QLocale::Russian, QLocale::Russia);
    return QStringLiteral("В выбранном периоде больше %1 записей.\n\rВыберите более короткий период.")
        .arg(russian.toString(limit));
}

HistorySession::HistorySession(TDM_local &dm, const HistoryPeriod &period, QObject *parent)
    : EngineJob(parent),
      m_dm(dm),
      m_period(period)
{
    m_tables[0] = std::make_shared<HistoryTable>(HistoryView::Rows);
    m_tables[1] = std::make_shared<HistoryTable>(HistoryView::Cross);
}

HistorySession::~HistorySession() = default;

std::unique_ptr<HistoryReader> HistorySession::takeReader()
{
    if (m_spareReader)
        return std::move(m_spareReader);
    return std::make_unique<HistoryReader>(m_dm);
}

void HistorySession::keepReader(std::unique_ptr<HistoryReader> reader)
{
    // An SQLite file opens at once; a connection kept to it would also keep reading
    // a file moved away or replaced meanwhile.
    if (!m_spareReader && m_dm.engine() == HistoryEngine::PostgreSQL)
        m_spareReader = std::move(reader);
}

QCoro::Task<HistorySession::OpenResult> HistorySession::open()
{
    // The shared row is for programs that read the stored row sources; this
    // session reads its own period, so a failure here changes nothing it shows.
    try {
        m_dm.set_interval(m_period.from, m_period.to);
    } catch (const HistoryDbError &) {
        // the session goes on with its own period
    }
    const Activity activity(this); // the window may close while the count turns the event loop
    OpenResult result;
    // A kept reader whose connection died (a server restarted) is replaced once.
    bool fresh = !m_spareReader;
    std::unique_ptr<HistoryReader> reader = takeReader();
    // The period is counted a slice at a time with the event loop turning in
    // between: one count over a day of 255 nodes holds the thread for up to a
    // second. A slice widens while counting is quick and narrows when one took
    // long. Slice ends are wall-clock times (no zone), as the rows are stored.
    const qint64 cap = m_rowLimit + 1;
    const qint64 last = history_seconds(m_period.to);
    qint64 from = history_seconds(m_period.from);
    qint64 width = 600;
    qint64 total = 0;
    const auto wall = [](qint64 seconds) {
        QDateTime t = history_datetime(seconds);
        t.setTimeSpec(Qt::UTC); // the same date and time fields, never moved by a zone's rules
        return t;
    };
    while (from <= last && total < cap) {
        const bool closing = width > last - from;
        const qint64 to = closing ? last : from + width;
        QElapsedTimer clock;
        clock.start();
        std::optional<qint64> count = reader->countSlice(wall(from), wall(to), closing, cap - total);
        if (!count && !fresh) {
            reader = std::make_unique<HistoryReader>(m_dm);
            count = reader->countSlice(wall(from), wall(to), closing, cap - total);
        }
        fresh = true;
        if (!count) {
            result.error = reader->lastError();
            m_error = result.error;
            co_return result;
        }
        total += *count;
        if (closing)
            break;
        from = to;
        const qint64 took = clock.elapsed();
        if (took < 5)
            width = std::min<qint64>(width * 2, qint64(1) << 40);
        else if (took > 15)
            width = std::max<qint64>(width / 2, 1);
        co_await service_events(0, this);
        if (released()) {
            result.error = kLoadStopped;
            m_error = result.error;
            co_return result;
        }
    }
    keepReader(std::move(reader));
    m_count = total;
    result.count = total;
    result.status = total == 0 ? Opening::Empty : total > m_rowLimit ? Opening::TooMany : Opening::Opened;
    co_return result;
}

QCoro::Task<bool> HistorySession::load(HistoryView view)
{
    const std::size_t i = index(view);
    const Activity activity(this);
    if (m_loading[i]) {
        // One load of a view at a time: a second asker waits for the first.
        bool ok = false;
        for (;;) {
            const auto [finished, success] = co_await qCoro(this, &HistorySession::loadFinished);
            if (finished == view) {
                ok = success;
                break;
            }
        }
        co_return ok;
    }
    m_loading[i] = true;
    emit loadingChanged(view, true);

    auto table = std::make_shared<HistoryTable>(view);
    if (m_count > 0) // the count was taken just before: growing the store would double its peak
        table->reserve(view == HistoryView::Rows ? m_count : m_count / 12 + 1);
    bool ok = false;
    QString error;
    {
        const bool kept = m_spareReader != nullptr;
        std::unique_ptr<HistoryReader> reader = takeReader();
        ok = reader->start(m_period, *table);
        if (!ok && kept) { // a kept reader whose connection died: a new one
            reader = std::make_unique<HistoryReader>(m_dm);
            ok = reader->start(m_period, *table);
        }
        // The reader's own connection and its query cost a wait on the server of
        // their own: the first page waits for the next turn.
        if (ok) {
            co_await service_events(0, this);
            if (released()) {
                ok = false;
                error = kLoadStopped;
            }
        }
        // The page follows what a page costs: halved when one held the thread
        // long (a busy server, a loaded machine), grown back up to the set size
        // while pages are quick. Polling beside the load needs many short turns
        // of the event loop for each node (every answer on the line is one), and
        // each waits for the page under way: pages are kept to a few ms.
        int page = std::min(m_pageRows, 500); // grown while pages are quick
        while (ok && !reader->done()) {
            QElapsedTimer clock;
            clock.start();
            ok = reader->fetch(page);
            const qint64 took = clock.elapsed();
            if (took > kHistoryPageMs)
                page = std::max(page / 2, std::min(m_pageRows, 250));
            else if (took < kHistoryPageMs / 3)
                page = std::min(page * 2, m_pageRows);
            if (ok && table->view() == HistoryView::Rows && table->rowCount() > m_rowLimit) {
                ok = false;
                error = history_limit_text(m_rowLimit);
                break;
            }
            if (ok && !reader->done())
                co_await service_events(0, this); // polling and the windows get their turn
            if (released()) {
                ok = false;
                error = kLoadStopped;
                break;
            }
        }
        if (!ok && error.isEmpty())
            error = reader->lastError();
        reader->finish(); // a load stopped early ends its snapshot here
        if (ok)
            keepReader(std::move(reader));
    }
    if (ok) {
        table->squeeze();
        m_tables[i] = std::move(table);
        m_loaded[i] = true;
    } else {
        m_error = error;
    }
    m_loading[i] = false;
    emit loadingChanged(view, false);
    emit loadFinished(view, ok);
    co_return ok;
}

QCoro::Task<bool> HistorySession::ensureLoaded(HistoryView view)
{
    if (m_loaded[index(view)] && !m_loading[index(view)])
        co_return true;
    co_return co_await load(view);
}

QCoro::Task<QString> HistorySession::exportTo(ExportFormat format, QString chosen, GridLayout rows, GridLayout cross)
{
    const Activity activity(this);
    const QStringList targets = export_targets(format, chosen);
    QString failed;
    // Both views complete before anything is written: a load of either under way
    // (the first load of "Вид 2" racing the command, say) is joined.
    if (!co_await ensureLoaded(HistoryView::Rows)) {
        failed = QStringLiteral("Не удалось прочитать данные \"Вид 1\": %1").arg(m_error);
    } else if (!co_await ensureLoaded(HistoryView::Cross)) {
        failed = QStringLiteral("Не удалось прочитать данные \"Вид 2\": %1").arg(m_error);
    } else if (!released()) {
        QList<ExportPart> parts(2);
        parts[0].table = m_tables[0];
        parts[0].layout = rows;
        parts[0].path = targets.at(0);
        parts[1].table = m_tables[1];
        parts[1].layout = cross;
        parts[1].path = targets.at(1);
        failed = co_await export_tables(format, parts);
    }
    co_return failed;
}

QString F_extract_file_name(const QString &name)
{
    if (name.size() >= 4 && name.at(name.size() - 4) == u'.')
        return name.left(name.size() - 4);
    return name;
}

QString export_extension(ExportFormat format)
{
    switch (format) {
    case ExportFormat::Html:
        return QStringLiteral(".htm");
    case ExportFormat::Excel:
        return QStringLiteral(".xls");
    case ExportFormat::Text:
        break;
    }
    return QStringLiteral(".txt");
}

QStringList export_targets(ExportFormat format, const QString &chosen)
{
    // The cut applies to the file's own name, never to a folder of its path.
    const qsizetype slash = chosen.lastIndexOf(u'/') + 1;
    const QString base = chosen.left(slash) + F_extract_file_name(chosen.mid(slash));
    const QString extension = export_extension(format);
    return {base + extension, base + QStringLiteral("2") + extension};
}

QStringList existing_targets(const QStringList &targets)
{
    QStringList existing;
    for (const QString &path : targets)
        if (QFileInfo::exists(path))
            existing << path;
    return existing;
}

std::optional<ExportFormat> export_format_of(const QString &file)
{
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix == QLatin1String("htm") || suffix == QLatin1String("html"))
        return ExportFormat::Html;
    if (suffix == QLatin1String("xls"))
        return ExportFormat::Excel;
    if (suffix == QLatin1String("txt"))
        return ExportFormat::Text;
    return std::nullopt;
}

QCoro::Task<ExportOutcome> export_period(TDM_local &dm, HistoryPeriod period, QString file, GridLayout rows,
                                         GridLayout cross)
{
    using Status = ExportOutcome::Status;
    const std::optional<ExportFormat> format = export_format_of(file);
    if (!format)
        co_return ExportOutcome{Status::Failed,
                                QStringLiteral("Неизвестный формат файла %1: нужно расширение .htm, .xls или .txt").arg(file)};
    HistorySession session(dm, period);
    const HistorySession::OpenResult opened = co_await session.open();
    if (opened.status == HistorySession::Opening::Failed)
        co_return ExportOutcome{Status::Failed, QStringLiteral("Ошибка чтения базы данных: %1").arg(opened.error)};
    if (opened.status == HistorySession::Opening::TooMany)
        co_return ExportOutcome{Status::Failed, history_limit_text(session.rowLimit())};
    if (opened.status == HistorySession::Opening::Empty)
        co_return ExportOutcome{Status::Empty, QStringLiteral("За выбранный период записей нет, файлы не записаны")};
    const QStringList existing = existing_targets(export_targets(*format, file));
    if (!existing.isEmpty())
        co_return ExportOutcome{Status::Failed,
                                QStringLiteral("Файл уже существует: %1").arg(existing.join(QStringLiteral(", ")))};
    if (!co_await session.load(HistoryView::Cross))
        co_return ExportOutcome{Status::Failed, QStringLiteral("Ошибка чтения базы данных: %1").arg(session.error())};
    const QString failed = co_await session.exportTo(*format, file, rows, cross);
    co_return ExportOutcome{failed.isEmpty() ? Status::Written : Status::Failed, failed};
}

namespace {

// Arranges, formats and writes the parts, then puts the files in place, all or
// none. Runs on a worker thread: it reads only the parts' row stores, which no
// one changes once loaded (a reload makes a new store), and writes only the
// export's own files; nothing of the line, the node table or the database.
QString writeParts(ExportFormat format, const QList<ExportPart> &parts)
{
    std::vector<std::unique_ptr<TableFileWriter>> writers;
    for (const ExportPart &part : parts) {
        GridArrangement arrangement;
        arrangement.build(*part.table, part.layout);
        std::unique_ptr<TableFileWriter> writer = TableFileWriter::create(format, part.path);
        bool ok = writer->begin(*part.table, part.layout.order, part.table->rowCount());
        GridWalk walk(arrangement);
        GridWalk::Line line;
        while (ok && walk.next(&line))
            ok = line.group >= 0 ? writer->group(arrangement.groupCaption(*part.table, line.group),
                                                 arrangement.groups()[std::size_t(line.group)].level)
                                 : writer->row(line.row);
        if (!ok || !writer->end())
            return writer->errorString(); // the writers' temporary files go with them
        writers.push_back(std::move(writer));
    }
    return commit_all(writers);
}

} // namespace

QCoro::Task<QString> export_tables(ExportFormat format, QList<ExportPart> parts)
{
    co_return co_await QtConcurrent::run(writeParts, format, parts);
}

} // namespace qlx

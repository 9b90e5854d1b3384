#include "OstrelCore/Engine/Engine.h"
#include "TestImages.h"
#include "TranscriptLines.h"
#include "support/AsUser.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <vector>

namespace ostrel::test {

// Everything the engine reads and writes, in one temporary tree: Claude Code's home, the scratch
// root, the temporary folder (the screenshot root) and the support folder, given to the engine
// through the environment it is configured with, never the process's.
class EngineFixture : public ::testing::Test {
protected:
    TempDir tmp;
    QString claude, projects, scratch, temp, support;
    Environment env;
    EngineTiming timing;
    Clock clock = &Date::now;
    std::vector<std::pair<Snapshot, Engine::Generation>> snapshots;
    std::shared_ptr<Engine> engine;

    void SetUp() override {
        claude = tmp.file("claude");
        projects = claude + "/projects";
        scratch = tmp.file("scratch");
        temp = tmp.file("tmp");
        support = tmp.file("support");
        QDir().mkpath(projects);
        QDir().mkpath(scratch);
        QDir().mkpath(temp);
        env = {{"OSTREL_CLAUDE_HOME", claude},
               {"OSTREL_SCRATCH_ROOT", scratch},
               {"OSTREL_SUPPORT_DIR", support},
               {"TMPDIR", temp}};
        // The engine's own delays, shortened so that each test takes a fraction of a second.
        timing.settleInterval = 0.1;
        timing.settleMaxDelay = 0.3;
        timing.rescanWait = 0.2;
        timing.publishDelay = 0.02;
        timing.rootLatency = 0.02;
        timing.chromeLatency = 0.05;
    }

    void TearDown() override {
        if (engine) {
            engine->stop();
        }
    }

    Engine::Config config() const {
        auto config = Engine::Config::make(Preferences(), env);
        // The folder resolution reads the temporary folder from the process; the test's own is
        // set here instead.
        config.paths.chromeRoot = OstrelPaths::folderURL(temp);
        config.chromeHold = 0.3;
        return config;
    }

    // `beforeStart` may put jobs on the queue ahead of the engine's own start-up.
    std::shared_ptr<Engine> start(const Engine::Config& c, bool watch = true,
                                  const std::function<void(Engine&)>& beforeStart = {}) {
        snapshots.clear();
        auto made = Engine::make(c, clock, nullptr, timing);
        made->setOnSnapshot([this](const Snapshot& snapshot, Engine::Generation generation) {
            EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
            snapshots.emplace_back(snapshot, generation);
        });
        if (beforeStart) {
            beforeStart(*made);
        }
        made->start(watch);
        return made;
    }

    const Snapshot& last() const {
        static const Snapshot none;
        return snapshots.empty() ? none : snapshots.back().first;
    }

    std::optional<ShelfItem> itemFrom(const QString& sourcePath) const {
        for (const ShelfItem& item : last().items) {
            if (item.sourcePath == sourcePath) {
                return item;
            }
        }
        return std::nullopt;
    }

    // Whether the engine scans, asked on its queue.
    bool engineScans() const {
        bool busy = true;
        engine->queue()->sync([&] { busy = engine->isScanning(); });
        return busy;
    }

    bool waitForItem(const QString& sourcePath, double seconds = 5.0) {
        return waitUntil([&] { return itemFrom(sourcePath).has_value(); }, seconds);
    }

    // Where a session's scratch file lives.
    QString scratchFile(const QString& name, const QString& session = "s1",
                        const QString& slug = "-work-proj") const {
        return scratch + "/" + slug + "/" + session + "/scratchpad/" + name;
    }

    static QString real(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

    static void write(const QString& path, const QByteArray& bytes) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // A page big enough for the filter's floor, different for every seed.
    static QByteArray page(int seed, int size = 800) {
        QByteArray bytes =
            "<html><head><title>Page " + QByteArray::number(seed) + "</title></head><body>";
        while (bytes.size() < size) {
            bytes += QByteArray::number(seed) + " ";
        }
        return bytes + "</body></html>";
    }

    QJsonObject index() const {
        QFile file(support + "/index.json");
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QStringList indexSources() const {
        QStringList out;
        for (const QJsonValue& item : index().value("items").toArray()) {
            out.append(item.toObject().value("sourcePath").toString());
        }
        return out;
    }
};

} // namespace ostrel::test

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

using namespace ostrel;
using namespace ostrel::test;

namespace {

QString isoNow(double offsetSeconds = 0) {
    return QDateTime::currentDateTimeUtc()
        .addMSecs(static_cast<qint64>(offsetSeconds * 1000))
        .toString(Qt::ISODateWithMs);
}

// Lines of `session` from now on; the path of its transcript, whose folder is made.
QString openSession(lines::Context& c, const QString& projects, const QString& session) {
    c.sessionID = session;
    c.timestamp = isoNow();
    const QString transcript = projects + "/-work-proj/" + session + ".jsonl";
    QDir().mkpath(QFileInfo(transcript).absolutePath());
    return transcript;
}

// A tool result that returned a screenshot of random pixels.
QByteArray screenshotLine(const lines::Context& c, int seed) {
    return lines::toolResult(
        c, QString("toolu_%1").arg(seed),
        QJsonArray{lines::imageBlock(QString::fromLatin1(TestImages::png(64, 64, seed).toBase64()),
                                     "image/png")});
}

// Gives a file the modification time of `seconds` ago.
void age(const QString& path, int seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

} // namespace

using EngineCapture = EngineFixture;

TEST_F(EngineCapture, AdmitsAFileWrittenInOneGoAndAFolderMadeAndWrittenAtOnce) {
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));

    const QString first = scratchFile("one.png");
    write(first, TestImages::png(64, 64, 1));
    ASSERT_TRUE(waitForItem(real(first)));
    EXPECT_EQ(itemFrom(real(first))->sessionID, "s1");
    EXPECT_TRUE(itemFrom(real(first))->sourceKinds.contains(Source::scratchpad));

    // A new session folder, made and written into before any event about it is read.
    const QString second = scratchFile("two.png", "s2");
    write(second, TestImages::png(64, 64, 2));
    ASSERT_TRUE(waitForItem(real(second)));
    EXPECT_EQ(itemFrom(real(second))->sessionID, "s2");

    engine->stop();
    EXPECT_TRUE(indexSources().contains(real(first)));
    EXPECT_TRUE(indexSources().contains(real(second)));
}

TEST_F(EngineCapture, AdmitsAGrowingFileOnceAfterItSettlesWithItsFinalContent) {
    // Longer than the pauses a loaded machine makes in the writing below, most of the time.
    timing.settleInterval = 0.5;
    timing.settleMaxDelay = 1.0;
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    // Written a chunk every 40 ms for about 1.2 s, each chunk flushed before the next. A pause
    // of the writing as long as the settle interval lets the file settle while it grows, as a
    // loaded machine may make it: such a round tells nothing, and another file is written, with
    // content of its own so that it is not taken for the one before.
    QString path;
    QByteArray content;
    for (int round = 0; round < 5 && path.isEmpty(); ++round) {
        content = page(7 + round, 4000);
        const QString name = scratchFile(QStringLiteral("report-%1.html").arg(round));
        QDir().mkpath(QFileInfo(name).absolutePath());
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        bool early = false;
        qint64 longestPause = 0;
        QElapsedTimer sinceWrite;
        sinceWrite.start();
        for (qsizetype at = 0; at < content.size(); at += 130) {
            file.write(content.mid(at, 130));
            file.flush();
            longestPause = std::max(longestPause, sinceWrite.restart());
            pump(0.04);
            early = early || itemFrom(real(name)).has_value();
        }
        file.close();
        if (longestPause < timing.settleInterval * 1000) {
            EXPECT_FALSE(early) << "admitted while still growing";
            path = name;
        }
    }
    ASSERT_FALSE(path.isEmpty()) << "no round was written without a pause";
    ASSERT_TRUE(waitForItem(real(path)));
    const ShelfItem item = *itemFrom(real(path));
    QFile copy(item.fileURL->toLocalFile());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), content);
    int fromPath = 0;
    engine->queue()->sync([&] {
        for (const ShelfItem& stored : engine->store()->items()) {
            fromPath += stored.sourcePath == real(path) ? 1 : 0;
        }
    });
    EXPECT_EQ(fromPath, 1);
}

TEST_F(EngineCapture, ACaptureSeenWhileBeingWrittenIsTakenOnceQuietForTheIntervalByItsDate) {
    engine = start(config(), false);
    const QString path = scratchFile("shot.png");
    std::vector<std::pair<double, std::function<void()>>> looks;
    const auto setAge = [&](double seconds) {
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_nsec -= static_cast<long>(seconds * 1e9);
        while (times[0].tv_nsec < 0) {
            times[0].tv_nsec += 1000000000L;
            --times[0].tv_sec;
        }
        times[1] = times[0];
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    };
    engine->queue()->sync([&] {
        engine->setScheduleSettle(
            [&](double delay, std::function<void()> job) { looks.emplace_back(delay, job); });
        // The first event comes as the file is made, before its bytes are in.
        write(path, QByteArray());
        engine->handleEvents({path});
        ASSERT_EQ(looks.size(), 1u);
        // Its bytes came 80 ms ago: 20 ms of the 100 ms interval are left at the next look.
        write(path, TestImages::png(64, 64, 3));
        setAge(0.08);
        looks.at(0).second();
        ASSERT_EQ(looks.size(), 2u);
        EXPECT_LT(looks.at(1).first, 0.05);
        EXPECT_GE(looks.at(1).first, 0.01);
        looks.at(1).second();
        EXPECT_EQ(engine->store()->items(real(path)).size(), 1);
    });
}

TEST_F(EngineCapture, WatchesARootThatAppearsAfterStart) {
    QDir(scratch).removeRecursively();
    QDir(projects).removeRecursively();
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));

    const QString path = scratchFile("late.png");
    write(path, TestImages::png(48, 48, 3));
    ASSERT_TRUE(waitForItem(real(path)));

    // The projects folder too: a transcript in a folder made after start is followed.
    lines::Context c;
    c.sessionID = "s9";
    c.timestamp = isoNow(-5);
    const QString transcript = projects + "/-work-proj/s9.jsonl";
    QDir().mkpath(QFileInfo(transcript).absolutePath());
    lines::append(transcript, {lines::prompt(c, "draw it", "p9")});
    ASSERT_TRUE(waitUntil([&] {
        for (const Session& s : last().sessions) {
            if (s.id == "s9") {
                return true;
            }
        }
        return false;
    }));
}

TEST_F(EngineCapture, HoldsAChromeScreenshotBeforeAdmittingItOnce) {
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    const QString folder = temp + "/claude-chrome-screenshots-abc";
    const QString shot = folder + "/screenshot-1.jpg";
    QElapsedTimer clock;
    clock.start();
    write(shot, TestImages::jpeg(80, 60));
    // Reported again while held: still one hold, one item.
    pump(0.05);
    ::utimensat(AT_FDCWD, QFile::encodeName(shot).constData(), nullptr, 0);
    write(temp + "/unrelated.png", TestImages::png(40, 40, 4));
    ASSERT_TRUE(waitForItem(real(shot)));
    EXPECT_GE(clock.elapsed(), 300) << "admitted before its hold ended";
    EXPECT_TRUE(itemFrom(real(shot))->sourceKinds.contains(Source::chrome));
    EXPECT_FALSE(itemFrom(real(temp + "/unrelated.png")).has_value());
    engine->stop();
    EXPECT_EQ(indexSources().count(real(shot)), 1);
}

TEST_F(EngineCapture, AttributesAScratchImageToThePromptTheTranscriptJustGave) {
    lines::Context c;
    c.sessionID = "s5";
    c.cwd = tmp.file("project");
    const QString transcript = projects + "/-work-proj/s5.jsonl";
    QDir().mkpath(QFileInfo(transcript).absolutePath());
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));

    // Appended line by line, as the session runs.
    c.timestamp = isoNow(-3);
    lines::append(transcript, {lines::prompt(c, "an older prompt", "p-old")});
    pump(0.05);
    c.timestamp = isoNow(-2);
    lines::append(transcript, {lines::assistantText(c, "sure")});
    pump(0.05);
    c.timestamp = isoNow(-1);
    lines::append(transcript, {lines::prompt(c, "make a chart", "p-chart")});
    ASSERT_TRUE(waitUntil([&] {
        for (const Session& s : last().sessions) {
            if (s.id == "s5") {
                return true;
            }
        }
        return false;
    }));

    const QString image = scratchFile("chart.png", "s5");
    write(image, TestImages::png(64, 64, 5));
    ASSERT_TRUE(waitForItem(real(image)));
    EXPECT_EQ(itemFrom(real(image))->sessionID, "s5");
    EXPECT_EQ(itemFrom(real(image))->promptID, "p-chart");
}

TEST_F(EngineCapture, TheStartUpPassGivesAnUntitledSessionTheTitleInItsTranscript) {
    {
        auto store = Store::make(OstrelPaths::folderURL(support), &Date::now);
        store->upsert(Session("s1", QString("-work-proj"), std::nullopt, std::nullopt,
                              Date::now().adding(-7200), Date::now().adding(-7200)));
        store->flush();
    }
    // Older than the start-up reads look back: only the titles pass reads it.
    const QString transcript = projects + "/-work-proj/s1.jsonl";
    QDir().mkpath(QFileInfo(transcript).absolutePath());
    lines::append(transcript, {lines::title("s1", "custom-title", "customTitle", "Fix the build")});
    age(transcript, 3600);

    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    ASSERT_EQ(last().sessions.size(), 1);
    EXPECT_EQ(last().sessions.first().customTitle, "Fix the build");
}

// A session working in a folder that holds the scratch root: its scratch files lie in its own
// project, which the shelf leaves alone, and it can know that only once it has read the session's
// transcript.
class EngineProjectAroundScratch : public EngineFixture {
protected:
    // The session's transcript and a settled scratch file of it; the file's path.
    QString writeSession() {
        lines::Context c;
        c.sessionID = "s1";
        c.cwd = tmp.path();
        c.timestamp = isoNow(-60);
        const QString transcript = projects + "/-work-proj/s1.jsonl";
        QDir().mkpath(QFileInfo(transcript).absolutePath());
        lines::append(transcript, {lines::prompt(c, "draw", "p1")});
        const QString shot = scratchFile("shot.png");
        write(shot, TestImages::png(64, 64, 3));
        age(shot, 60);
        return real(shot);
    }
};

TEST_F(EngineProjectAroundScratch, AtStartTranscriptsAreReadBeforeScratchFolders) {
    writeSession();
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    engine->queue()->sync([&] { EXPECT_TRUE(engine->store()->items().isEmpty()); });
}

TEST_F(EngineProjectAroundScratch, ASessionsTranscriptIsReadBeforeItsScratchFiles) {
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    const QString shot = writeSession();
    // The scratch file's change alone is reported.
    engine->queue()->sync([&] {
        engine->handleEvents({shot});
        EXPECT_TRUE(engine->store()->items().isEmpty());
    });
}

TEST_F(EngineCapture, ASecondRunCapturesNothingTwiceAndKeepsSeenMarks) {
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    // Written during the run, so both arrive unread.
    const QString seen = scratchFile("seen.png");
    const QString fresh = scratchFile("fresh.png");
    write(seen, TestImages::png(64, 64, 6));
    write(fresh, TestImages::png(64, 64, 7));
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 2; }));
    ASSERT_FALSE(itemFrom(real(seen))->seenAt.has_value());
    const QString seenID = itemFrom(real(seen))->id;
    engine->markSeen({seenID});
    ASSERT_TRUE(waitUntil([&] { return itemFrom(real(seen))->seenAt.has_value(); }));
    engine->stop();
    const QJsonObject firstIndex = index();

    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 2; }));
    pump(0.3);
    EXPECT_EQ(last().items.size(), 2);
    EXPECT_TRUE(itemFrom(real(seen))->seenAt.has_value());
    EXPECT_FALSE(itemFrom(real(fresh))->seenAt.has_value());
    engine->stop();
    EXPECT_EQ(index().value("items").toArray().size(), 2);
    EXPECT_EQ(index().value("items"), firstIndex.value("items"));
}

TEST_F(EngineCapture, ADamagedIndexIsSetAsideAndTheShelfFilledAgain) {
    const QString path = scratchFile("kept.png");
    write(path, TestImages::png(64, 64, 8));
    // An image that exists only inside a transcript line.
    lines::Context c;
    c.sessionID = "s1";
    c.cwd = tmp.file("project");
    c.timestamp = isoNow(-2);
    const QString transcript = projects + "/-work-proj/s1.jsonl";
    QDir().mkpath(QFileInfo(transcript).absolutePath());
    const QString data = QString::fromLatin1(TestImages::png(64, 64, 18).toBase64());
    lines::append(
        transcript,
        {lines::prompt(c, "draw", "p1"),
         lines::toolResult(c, "toolu_1", QJsonArray{lines::imageBlock(data, "image/png")})});
    const auto fromTranscript = [&] {
        return std::count_if(last().items.begin(), last().items.end(),
                             [](const ShelfItem& item) { return !item.sourcePath; });
    };
    engine = start(config());
    ASSERT_TRUE(waitForItem(real(path)));
    ASSERT_TRUE(waitUntil([&] { return fromTranscript() == 1; }));
    engine->stop();

    write(support + "/index.json", "{\"items\": [tr");
    engine = start(config());
    ASSERT_TRUE(waitForItem(real(path)));
    EXPECT_TRUE(waitUntil([&] { return fromTranscript() == 1; }));
    engine->stop();
    EXPECT_FALSE(QDir(support).entryList({"index.unreadable-*"}).isEmpty());
    EXPECT_TRUE(indexSources().contains(real(path)));
}

TEST_F(EngineCapture, RescansAfterLostEventsAndStillCapturesEveryFile) {
    LogCapture log;
    // A delivery gathers for half a second, and gives up past ten paths.
    timing.rootLatency = 0.5;
    timing.eventBatchLimit = 10;
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    const int count = 150;
    for (int i = 0; i < count; ++i) {
        write(scratchFile(QString("page-%1.html").arg(i), "burst"), page(1000 + i));
    }
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == count; }, 15.0))
        << last().items.size();
    EXPECT_TRUE(log.contains("events dropped, rescanning "));
    qint64 rescans = 0;
    engine->queue()->sync([&] { rescans = engine->rescans(); });
    EXPECT_GE(rescans, 1);
}

TEST_F(EngineCapture, TheStampsOfHandledFilesAreForgottenAboveFiveThousand) {
    // Pages under the size floor: turned away at once, their stamps kept all the same.
    for (int i = 0; i < 5000; ++i) {
        write(scratchFile(QString("tiny-%1.html").arg(i)), "<p>");
        age(scratchFile(QString("tiny-%1.html").arg(i)), 60);
    }
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    const QString one = scratchFile("one-more.html");
    write(one, "<p>");
    age(one, 60);
    engine->queue()->sync([&] {
        ASSERT_EQ(engine->stampCount(), 5000);
        engine->applyRetention();
        EXPECT_EQ(engine->stampCount(), 5000);
        engine->ingestFile(real(one), Source::scratchpad, QString("s1"), QString("-work-proj"),
                           false);
        engine->applyRetention();
        EXPECT_EQ(engine->stampCount(), 0);
    });
}

TEST_F(EngineCapture, CapturesInWatchedFoldersAndTakesUpdates) {
    const QString docs = tmp.file("docs");
    const QString later = tmp.file("later");
    write(docs + "/old.pdf", page(20));
    write(later + "/already.pdf", page(21));
    auto c = config();
    c.watchedFolders = {docs};
    engine = start(c);
    ASSERT_TRUE(waitForItem(real(docs + "/old.pdf")));

    write(docs + "/sub/new.html", page(22));
    write(docs + "/.hidden.html", page(23));
    ASSERT_TRUE(waitForItem(real(docs + "/sub/new.html")));
    EXPECT_FALSE(itemFrom(real(docs + "/.hidden.html")).has_value());

    // A folder added by an update is scanned once; a smaller limit alone publishes again.
    c.watchedFolders = {docs, later};
    c.maxItems = 2;
    c.paths.supportDir = OstrelPaths::folderURL(tmp.file("ignored"));
    engine->update(c);
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 2; }));
    c.maxItems = 10;
    engine->update(c);
    ASSERT_TRUE(waitForItem(real(later + "/already.pdf")));
    EXPECT_EQ(last().items.size(), 3);
    engine->queue()->sync(
        [&] { EXPECT_EQ(engine->config().paths.supportDir, OstrelPaths::folderURL(support)); });
    write(later + "/watched.pdf", page(24));
    ASSERT_TRUE(waitForItem(real(later + "/watched.pdf")));
}

TEST_F(EngineCapture, AFileWrittenIntoAScannedFolderBeforeItsWatchIsAddedIsCaptured) {
    // Each watched folder's watches wait until the test has written into a folder that its scan
    // has already listed.
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        int arming = 0;
        int opened = 0;
    };
    const auto gate = std::make_shared<Gate>();
    timing.beforeFolderArming = [gate] {
        std::unique_lock hold(gate->lock);
        const int mine = gate->arming++;
        gate->changed.wait_for(hold, std::chrono::seconds(20), [&] { return gate->opened > mine; });
    };
    const auto open = [gate] {
        const std::lock_guard hold(gate->lock);
        ++gate->opened;
        gate->changed.notify_all();
    };
    const QString docs = tmp.file("docs");
    const QString later = tmp.file("later");
    write(docs + "/sub/old.pdf", page(40));
    write(later + "/sub/old.pdf", page(41));
    auto c = config();
    c.watchedFolders = {docs};
    engine = start(c);
    ASSERT_TRUE(waitForItem(real(docs + "/sub/old.pdf")));
    write(docs + "/sub/new.pdf", page(42));
    // Past the slack for coarse file times: only the moment the scan began lets it through.
    QThread::msleep(static_cast<unsigned long>((FileEventStream::changeTimeSlack + 0.2) * 1000));
    open();
    EXPECT_TRUE(waitForItem(real(docs + "/sub/new.pdf")));

    // A folder added in Settings.
    c.watchedFolders = {docs, later};
    engine->update(c);
    ASSERT_TRUE(waitForItem(real(later + "/sub/old.pdf")));
    write(later + "/sub/new.pdf", page(43));
    open();
    EXPECT_TRUE(waitForItem(real(later + "/sub/new.pdf")));
}

TEST_F(EngineCapture, BadInputCostsOneCaptureNeverTheEngine) {
    const QString outside = tmp.write("outside/secret.png", TestImages::png(64, 64, 30));
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));

    // A file that vanishes at once, a link into another folder, a dot-file, and a session
    // folder that is a file.
    const QString vanishing = scratchFile("gone.png");
    write(vanishing, TestImages::png(64, 64, 31));
    QFile::remove(vanishing);
    QFile::link(outside, scratchFile("link.png"));
    write(scratchFile(".hidden.png"), TestImages::png(64, 64, 32));
    write(scratch + "/-work-proj/s-file", "not a folder");
    // An unreadable scratchpad.
    write(scratchFile("locked.png", "s-locked"), TestImages::png(64, 64, 33));
    ::chmod(QFile::encodeName(QFileInfo(scratchFile("x", "s-locked")).absolutePath()).constData(),
            0);

    const QString good = scratchFile("good.png");
    write(good, TestImages::png(64, 64, 34));
    ASSERT_TRUE(waitForItem(real(good)));
    pump(0.2);
    for (const ShelfItem& item : last().items) {
        EXPECT_TRUE(item.sourcePath == real(good) ||
                    (::geteuid() == 0 && item.sourcePath->endsWith("locked.png")))
            << item.sourcePath->toStdString();
    }
    ::chmod(QFile::encodeName(QFileInfo(scratchFile("x", "s-locked")).absolutePath()).constData(),
            0700);
}

TEST_F(EngineCapture, AFileThatBecomesReadableOrCopyableIsCapturedWithoutARestart) {
    const QString docs = tmp.file("docs");
    QDir().mkpath(docs);
    auto c = config();
    c.watchedFolders = {docs};
    // Threads started from here on honour the modes of the files they read.
    test::ModesApply modes;
    engine = start(c);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));

    // Unreadable when it settles, then made readable: only an attribute event follows.
    const QString locked = scratchFile("locked.png");
    write(locked, TestImages::png(64, 64, 40));
    ::chmod(QFile::encodeName(locked).constData(), 0);
    pump(0.6);
    ASSERT_FALSE(itemFrom(real(locked)));
    ::chmod(QFile::encodeName(locked).constData(), 0600);
    EXPECT_TRUE(waitForItem(real(locked)));

    // A copy that cannot be written (the items folder is gone), then can: the next event in the
    // file's folder brings it in.
    const QString items = support + "/items";
    ASSERT_TRUE(QDir().rename(items, items + ".away"));
    write(items, "in the way");
    const QString blocked = docs + "/blocked.html";
    write(blocked, page(41));
    ASSERT_TRUE(waitUntil([&] {
        bool tried = false;
        engine->queue()->sync([&] { tried = engine->retryCount() == 1; });
        return tried;
    }));
    QFile::remove(items);
    ASSERT_TRUE(QDir().rename(items + ".away", items));
    write(docs + "/neighbour.txt", "an unrelated change in the same folder");
    EXPECT_TRUE(waitForItem(real(blocked)));
    engine->queue()->sync([&] { EXPECT_EQ(engine->retryCount(), 0); });
    engine->stop();
    engine.reset();
}

TEST_F(EngineCapture, AWatchedSubfolderThatBecomesReadableIsCapturedWithoutARestart) {
    const QString docs = tmp.file("docs");
    const QByteArray locked = QFile::encodeName(docs + "/locked");
    write(docs + "/locked/old.html", page(49));
    ::chmod(locked.constData(), 0);
    auto c = config();
    c.watchedFolders = {docs};
    test::ModesApply modes;
    engine = start(c);
    // The folder's watches are added on a thread of their own: once a file written beside it
    // is captured, they are in place.
    ASSERT_TRUE(waitUntil([&, n = 0]() mutable {
        write(docs + QString("/beside-%1.html").arg(n), page(100 + n));
        return waitForItem(real(docs) + QString("/beside-%1.html").arg(n++), 0.5);
    }));
    const qsizetype before = last().items.size();

    // Flipping between readable and not ten times a second while files arrive.
    QStringList expected{real(docs) + "/locked/old.html"};
    for (int i = 0; i < 10; ++i) {
        ::chmod(locked.constData(), i % 2 == 0 ? 0700 : 0);
        if (i % 2 == 0) {
            write(docs + QString("/locked/new-%1.html").arg(i), page(51 + i));
            expected.append(real(docs) + QString("/locked/new-%1.html").arg(i));
        }
        pump(0.1);
    }
    ::chmod(locked.constData(), 0700);

    // Reported while its folder was readable, looked at once it no longer was: it comes in once
    // the folder is readable again.
    std::atomic<bool> held{true};
    engine->queue()->async([&held] {
        while (held.load()) {
            QThread::msleep(1);
        }
    });
    write(docs + "/locked/late.html", page(70));
    expected.append(real(docs) + "/locked/late.html");
    pump(0.3);
    ::chmod(locked.constData(), 0);
    held = false;
    pump(0.3);
    ::chmod(locked.constData(), 0700);
    for (const QString& path : expected) {
        EXPECT_TRUE(waitForItem(path)) << path.toStdString();
    }
    pump(0.3);
    EXPECT_EQ(last().items.size(), before + expected.size());
    engine->stop();
    engine.reset();
}

// The items folder cannot take copies while a file stands in its place.
class BlockedItems {
public:
    explicit BlockedItems(const QString& support) : items_(support + "/items") {
        EXPECT_TRUE(QDir().rename(items_, items_ + ".away"));
        QFile file(items_);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    }
    void release() {
        QFile::remove(items_);
        EXPECT_TRUE(QDir().rename(items_ + ".away", items_));
    }

private:
    QString items_;
};

TEST_F(EngineCapture, CapturesThatFailedForWantOfRoomComeInOnTheirOwnOnceThereIsRoom) {
    timing.retryInterval = 0.2;
    lines::Context c;
    const QString transcript = openSession(c, projects, "s7");
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    test::LogCapture log;

    BlockedItems blocked(support);
    const QString shot = scratchFile("shot.png", "s7");
    write(shot, TestImages::png(64, 64, 70));
    const QByteArray firstLine = lines::prompt(c, "take a screenshot", "p-7");
    const QString inlineImage = QString::fromLatin1(TestImages::png(64, 64, 71).toBase64());
    lines::append(
        transcript,
        {firstLine,
         lines::toolResult(c, "toolu_7", QJsonArray{lines::imageBlock(inlineImage, "image/png")})});
    // The transcript's position stays at the line of the image that could not be kept.
    const QString real7 = real(transcript);
    ASSERT_TRUE(waitUntil([&] {
        bool failed = false;
        engine->queue()->sync([&] {
            failed = engine->retryCount() == 1 && engine->store()->offsets().contains(real7);
        });
        return failed;
    }));
    engine->queue()->sync(
        [&] { EXPECT_EQ(engine->store()->offsets().value(real7), quint64(firstLine.size() + 1)); });

    // Room again, and nothing else happens in either folder.
    blocked.release();
    ASSERT_TRUE(waitForItem(real(shot)));
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(last().items.begin(), last().items.end(), [](const ShelfItem& item) {
            return item.sourceKinds.count(Source::transcript) == 1;
        });
    }));
    engine->queue()->sync([&] {
        EXPECT_EQ(engine->store()->offsets().value(real7), quint64(QFileInfo(transcript).size()));
    });
    EXPECT_TRUE(waitUntil([&] { return log.matching("went through on another try").size() == 1; }));
}

TEST_F(EngineCapture, AWaitingFileIsTriedAgainSoonAfterAnotherCaptureGoesThrough) {
    timing.retryInterval = 60; // the timer stays out of it
    lines::Context c;
    const QString transcript = openSession(c, projects, "s7");
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    const auto waiting = [&] {
        qsizetype n = 0;
        engine->queue()->sync([&] { n = engine->retryCount(); });
        return n;
    };

    // Room again, and a screenshot of the session comes in: so does the file of another session.
    BlockedItems blocked(support);
    const QString first = scratchFile("first.png", "s6");
    write(first, TestImages::png(64, 64, 60));
    ASSERT_TRUE(waitUntil([&] { return waiting() == 1; }));
    blocked.release();
    lines::append(transcript, {screenshotLine(c, 61)});
    EXPECT_TRUE(waitForItem(real(first), 5.0));

    // The same after a file of another session's scratchpad goes through.
    BlockedItems again(support);
    const QString second = scratchFile("second.png", "s6");
    write(second, TestImages::png(64, 64, 62));
    ASSERT_TRUE(waitUntil([&] { return waiting() == 1; }));
    again.release();
    write(scratchFile("third.png", "s8"), TestImages::png(64, 64, 63));
    EXPECT_TRUE(waitForItem(real(second), 5.0));
}

TEST_F(EngineCapture, AWaitingFileIsTriedAgainOnChangesInItsFolderButNotOnEach) {
    timing.retryInterval = 60;
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    LogCapture log;
    QLoggingCategory::setFilterRules("app.ostrel.*.debug=true");
    const auto tries = [&] { return log.matching(": copy failed").size(); };
    BlockedItems blocked(support);
    write(scratchFile("shot.png"), TestImages::png(64, 64, 64));
    ASSERT_TRUE(waitUntil([&] { return tries() >= 1; }));

    // The session writes on beside it while there is still no room: tried again, at most once
    // every half second.
    const qsizetype before = tries();
    QElapsedTimer writing;
    writing.start();
    for (int i = 0; i < 20; ++i) {
        write(scratchFile(QString(".note-%1").arg(i)), "notes");
        pump(0.05);
    }
    pump(0.6);
    const qint64 elapsed = writing.elapsed();
    EXPECT_GE(tries() - before, 1);
    EXPECT_LE(tries() - before, elapsed / 500 + 1);
}

TEST_F(EngineCapture, TheRetryWaitDoublesUpToFiveMinutesAndIsBackToHalfAMinuteOnceNothingWaits) {
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    BlockedItems blocked(support);
    const QString shot = scratchFile("shot.png");
    write(shot, TestImages::png(64, 64, 65));
    ASSERT_TRUE(waitUntil([&] {
        qsizetype n = 0;
        engine->queue()->sync([&] { n = engine->retryCount(); });
        return n == 1;
    }));
    // The timer's passes, one after the other, while there is no room.
    QList<double> waits;
    engine->queue()->sync([&] {
        waits.append(engine->retryDelay());
        for (int i = 0; i < 5; ++i) {
            engine->retryWaiting();
            waits.append(engine->retryDelay());
        }
    });
    EXPECT_EQ(waits, (QList<double>{30, 60, 120, 240, 300, 300}));

    blocked.release();
    engine->queue()->sync([&] {
        engine->retryWaiting();
        EXPECT_EQ(engine->retryCount(), 0);
        EXPECT_EQ(engine->retryDelay(), 30);
    });
}

TEST_F(EngineCapture, TwoCapturesFailingInOneReadHoldTheFirstOnesLine) {
    lines::Context c;
    const QString transcript = openSession(c, projects, "s7");
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    BlockedItems blocked(support);
    LogCapture log;
    QLoggingCategory::setFilterRules("app.ostrel.*.debug=true");
    // Written at once, so that one read finds both.
    const QByteArray first = lines::prompt(c, "two screenshots", "p-7");
    lines::appendRaw(transcript,
                     first + '\n' + screenshotLine(c, 66) + '\n' + screenshotLine(c, 67) + '\n');
    ASSERT_TRUE(waitUntil([&] { return log.matching(": copy failed").size() >= 2; }));
    engine->queue()->sync([&] {
        EXPECT_EQ(engine->store()->offsets().value(real(transcript)), quint64(first.size() + 1));
    });
}

// A transcript held at a line whose picture could not be kept: the picture is decoded again in
// each read of it, which notes when.
class EngineHeldTranscript : public EngineFixture {
protected:
    std::mutex lock;
    std::vector<std::chrono::steady_clock::time_point> reads;
    std::atomic<int> slowMs{0};
    lines::Context c;
    QString transcript;
    std::optional<BlockedItems> blocked;

    void SetUp() override {
        EngineFixture::SetUp();
        timing.duringRead = [this](const QString&) {
            {
                std::lock_guard guard(lock);
                reads.push_back(std::chrono::steady_clock::now());
            }
            QThread::msleep(static_cast<unsigned long>(slowMs.load()));
        };
        timing.retryInterval = 60; // only its own changes read it
        transcript = openSession(c, projects, "s9");
        engine = start(config());
        ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
        blocked.emplace(support);
        lines::append(transcript, {screenshotLine(c, 68)});
        // The first read fails and holds the transcript: every read after it is a held read.
        ASSERT_TRUE(waitUntil([&] { return count() >= 1; }));
    }

    std::size_t count() {
        std::lock_guard guard(lock);
        return reads.size();
    }
    // Seconds between each read from the `from`th on and the one before it.
    std::vector<double> gaps(std::size_t from) {
        std::lock_guard guard(lock);
        std::vector<double> out;
        for (std::size_t i = std::max<std::size_t>(from, 1); i < reads.size(); ++i) {
            out.push_back(std::chrono::duration<double>(reads[i] - reads[i - 1]).count());
        }
        return out;
    }
    // The session writes on, a line every few hundredths of a second.
    bool writeOn(const std::function<bool()>& until, int most = 400) {
        for (int i = 0; i < most && !until(); ++i) {
            lines::append(transcript, {lines::assistantText(c, QString("step %1").arg(i))});
            pump(0.03);
        }
        return until();
    }
};

TEST_F(EngineHeldTranscript, IsReadAgainNoSoonerThanHalfASecondOrTwentyTimesItsLastRead) {
    // Quick reads: half a second apart at least, however often the session writes.
    ASSERT_TRUE(writeOn([&] { return count() >= 4; }));
    for (const double gap : gaps(2)) {
        EXPECT_GE(gap, 0.5);
    }
    // Reads of a twentieth of a second: a second apart at least.
    slowMs = 50;
    const std::size_t slow = count();
    ASSERT_TRUE(writeOn([&] { return count() >= slow + 3; }));
    for (const double gap : gaps(slow + 1)) {
        EXPECT_GE(gap, 1.0);
    }
}

TEST_F(EngineHeldTranscript, HasOneTimerHoweverManyChangesArrive) {
    // A burst of changes: one read at once, one when the wait after it ends, however many changes
    // came meanwhile, and then nothing more until the session writes again.
    writeOn([] { return false; }, 10);
    ASSERT_TRUE(waitUntil([&] { return count() >= 2; }));
    pump(2.0);
    const std::size_t settled = count();
    pump(2.0);
    EXPECT_EQ(count(), settled);
}

TEST_F(EngineCapture, AHeldTranscriptIsReadAgainSoonOnItsOwnChangesButNotOnEach) {
    lines::Context c;
    const QString transcript = openSession(c, projects, "s9");
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    const auto screenshot = [&](int seed) {
        return lines::toolResult(
            c, QString("toolu_9_%1").arg(seed),
            QJsonArray{lines::imageBlock(
                QString::fromLatin1(TestImages::png(64, 64, seed).toBase64()), "image/png")});
    };
    const auto transcriptItems = [&] {
        return std::count_if(last().items.begin(), last().items.end(), [](const ShelfItem& item) {
            return item.sourceKinds.count(Source::transcript) == 1;
        });
    };

    BlockedItems blocked(support);
    const QByteArray firstLine = lines::prompt(c, "take screenshots", "p-9");
    lines::append(transcript, {firstLine, screenshot(90)});
    const QString real9 = real(transcript);
    ASSERT_TRUE(waitUntil([&] {
        bool held = false;
        engine->queue()->sync([&] {
            held = engine->store()->offsets().value(real9) == quint64(firstLine.size() + 1);
        });
        return held;
    }));
    // The session goes on writing while the cause lasts: not every line reads it again.
    const auto reads = [&] {
        qint64 n = 0;
        engine->queue()->sync([&] { n = engine->heldReads(); });
        return n;
    };
    QElapsedTimer writing;
    writing.start();
    for (int i = 0; i < 20; ++i) {
        lines::append(transcript, {lines::assistantText(c, QString("step %1").arg(i))});
        pump(0.05);
    }
    const qint64 before = reads();
    EXPECT_LE(before, writing.elapsed() / 500 + 2);
    lines::append(transcript, {lines::assistantText(c, "one more step")});
    ASSERT_TRUE(waitUntil([&] { return reads() > before; }));

    // Room again, just after a read: the next line brings in the held one with it, long before
    // the retry timer.
    blocked.release();
    lines::append(transcript, {screenshot(91)});
    EXPECT_TRUE(waitUntil([&] { return transcriptItems() == 2; }, 3.0));
}

TEST_F(EngineCapture, AScreenshotThatOnlyATranscriptHeldIsCapturedByTheNextStartOnceThereIsRoom) {
    lines::Context c;
    const QString transcript = openSession(c, projects, "s8");
    lines::append(
        transcript,
        {lines::prompt(c, "one", "p-8"),
         lines::toolResult(
             c, "toolu_8",
             QJsonArray{lines::imageBlock(
                 QString::fromLatin1(TestImages::png(64, 64, 80).toBase64()), "image/png")})});
    QDir().mkpath(support + "/items");
    BlockedItems blocked(support);
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    engine->stop();
    ASSERT_TRUE(last().items.isEmpty());

    blocked.release();
    engine = start(config(), false);
    EXPECT_TRUE(waitUntil([&] { return last().items.size() == 1; }));
}

TEST_F(EngineCapture, ALongFirstStartWritesItsIndexAsItGoes) {
    for (int i = 0; i < 12; ++i) {
        write(scratchFile(QStringLiteral("page-%1.html").arg(i)), page(500 + i));
    }
    // A clock that moves on a second each time it is read: the start-up takes long by it.
    auto reads = std::make_shared<std::atomic<int>>(0);
    const Date begin = Date::now();
    engine = Engine::make(
        config(), [reads, begin] { return begin.adding(double(++*reads)); }, nullptr, timing);
    engine->start(false);
    // Right after the start-up jobs (the writer takes its moment), long before the delayed write
    // is due.
    engine->queue()->sync([] {});
    EXPECT_TRUE(waitUntil([&] { return !index().value("items").toArray().isEmpty(); }, 1.0));
}

TEST_F(EngineCapture, APathWithANulCharacterInATranscriptIsNeverOpened) {
    const QString secret = tmp.write("home/.ssh/id_rsa", "-----BEGIN OPENSSH PRIVATE KEY-----");
    lines::Context c;
    const QString transcript = openSession(c, projects, "s9");
    test::LogCapture log;
    lines::append(
        transcript,
        {lines::toolUse(c, "toolu_r", "Read", secret + QChar(u'\0') + ".html"),
         lines::toolResult(
             c, "toolu_r",
             QJsonArray{lines::imageBlock(
                 QString::fromLatin1(TestImages::png(64, 64, 90).toBase64()), "image/png")})});
    engine = start(config(), false);
    // The picture the tool returned comes in on its own; the file named up to the NUL does not.
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 1; }));
    EXPECT_EQ(last().items.first().kind, ShelfItemKind::image);
    EXPECT_FALSE(last().items.first().sourcePath);
    EXPECT_EQ(log.matching("NUL").size(), 1);
}

TEST_F(EngineCapture, ANameThatIsNotUtf8IsPassedOverAloudOncePerFolder) {
    test::LogCapture log;
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    const QString good = scratchFile("good.png", "s10");
    write(good, TestImages::png(64, 64, 100));
    const QByteArray latin1 = QFile::encodeName(scratchFile("", "s10")) + "caf\xe9.png";
    const int fd = ::open(latin1.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    const QByteArray png = TestImages::png(64, 64, 101);
    ASSERT_EQ(::write(fd, png.constData(), size_t(png.size())), png.size());
    ::close(fd);
    ASSERT_TRUE(waitForItem(real(good)));
    write(scratchFile("later.png", "s10"), TestImages::png(64, 64, 102));
    ASSERT_TRUE(waitForItem(real(scratchFile("later.png", "s10"))));
    const QStringList said = log.matching("not valid UTF-8");
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said.first().contains("caf\\xe9.png"));
}

TEST_F(EngineCapture, RefusedFoldersAndWatchedFoldersAreSaidOnce) {
    LogCapture log;
    ::chmod(QFile::encodeName(scratch).constData(), 0777);
    const QString shots = temp + "/claude-chrome-screenshots-1";
    write(shots + "/screenshot-1.jpg", TestImages::jpeg(64, 64));
    ::chmod(QFile::encodeName(shots).constData(), 0777);
    write(scratchFile("ignored.png"), TestImages::png(64, 64, 42));
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    write(shots + "/screenshot-2.jpg", TestImages::jpeg(64, 64, std::nullopt, 2));
    write(scratchFile("ignored2.png"), TestImages::png(64, 64, 43));
    pump(0.8);
    engine->queue()->sync([&] { engine->rescan(OstrelPaths::folderURL(temp)); });
    engine->queue()->sync([&] { engine->rescan(OstrelPaths::folderURL(scratch)); });
    EXPECT_TRUE(last().items.isEmpty());

    const QStringList scratchSaid = log.matching("scratch root refused");
    ASSERT_EQ(scratchSaid.size(), 1) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(scratchSaid[0].contains(real(scratch)));
    EXPECT_TRUE(scratchSaid[0].contains("writable by its group and others (mode 0777)"));
    const QStringList shotsSaid = log.matching("screenshot folder refused");
    ASSERT_EQ(shotsSaid.size(), 1) << log.messages().join('\n').toStdString();
    EXPECT_TRUE(shotsSaid[0].contains("claude-chrome-screenshots-1"));
    const QStringList watching = log.matching("watching ");
    ASSERT_EQ(watching.size(), 1);
    EXPECT_TRUE(watching[0].contains(scratch));
    EXPECT_TRUE(watching[0].contains(projects));
    ::chmod(QFile::encodeName(scratch).constData(), 0700);
}

TEST_F(EngineCapture, FollowsAProjectsFolderMadeAfterStartBehindALinkedHome) {
    // Claude Code's home is a link, and its projects folder does not exist yet.
    const QString realHome = tmp.file("real-claude");
    QDir().mkpath(realHome);
    QDir(claude).removeRecursively();
    ASSERT_TRUE(QFile::link(realHome, claude));
    engine = start(config());
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));

    lines::Context c;
    c.sessionID = "s7";
    c.cwd = tmp.file("project");
    c.timestamp = isoNow(-1);
    const QString transcript = projects + "/-work-proj/s7.jsonl";
    QDir().mkpath(QFileInfo(transcript).absolutePath());
    lines::append(transcript, {lines::prompt(c, "hello", "p7")});
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(last().sessions.begin(), last().sessions.end(),
                           [](const Session& s) { return s.id == "s7"; });
    }));
    // One tailer and one offset, under the real path, whichever path reached the transcript.
    engine->queue()->sync([&] { engine->readTranscript(transcript); });
    engine->stop();
    QFile offsets(support + "/offsets.json");
    ASSERT_TRUE(offsets.open(QIODevice::ReadOnly));
    const QJsonObject read = QJsonDocument::fromJson(offsets.readAll()).object();
    EXPECT_EQ(read.keys(), QStringList{real(transcript)});
}

TEST_F(EngineCapture, ScansHugeFoldersInSlicesAndNeverItsOwnCopies) {
    // The watched folder holds the support folder, as the home folder does.
    const QString docs = tmp.path();
    for (int i = 0; i < 40; ++i) {
        write(tmp.file(QStringLiteral("docs/d%1/page.html").arg(i)), page(100 + i));
    }
    timing.scanSliceEntries = 3;
    auto c = config();
    c.watchedFolders = {docs};
    // The queue is held until the check stands behind the job that starts the scan, so the
    // check runs between slices however slowly this thread gets to post it.
    std::promise<void> gate;
    const std::shared_future<void> opened = gate.get_future().share();
    engine = start(c, true, [opened](Engine& e) { e.queue()->async([opened] { opened.wait(); }); });
    std::atomic<int> scanning{-1};
    engine->queue()->async([&] { scanning = engine->isScanning() ? 1 : 0; });
    gate.set_value();
    ASSERT_TRUE(waitUntil([&] { return scanning.load() >= 0; }));
    EXPECT_EQ(scanning.load(), 1); // other jobs run between the slices
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 40; }));
    // The last items may be published while slices still walk what is left of the folder.
    EXPECT_TRUE(waitUntil([&] { return !engineScans(); }));

    // Our copies and thumbnails lie inside the watched folder: none is captured again.
    write(scratchFile("pic.png"), TestImages::png(64, 64, 50));
    ASSERT_TRUE(waitForItem(real(scratchFile("pic.png"))));
    engine->queue()->sync([&] { engine->rescan(OstrelPaths::folderURL(docs)); });
    pump(1.0);
    EXPECT_EQ(last().items.size(), 41);
    for (const ShelfItem& item : last().items) {
        EXPECT_FALSE(item.sourcePath->startsWith(real(support))) << item.sourcePath->toStdString();
    }

    // Stopping in the middle of a scan ends it.
    engine->queue()->sync([&] { engine->rescan(OstrelPaths::folderURL(docs)); });
    engine->stop();
    engine->queue()->sync([&] { EXPECT_FALSE(engine->isScanning()); });
}

// A watched folder may be "/": its changed files wait for slices of a few at a time, while a
// scratchpad capture reported with them is taken at once.
TEST_F(EngineCapture, ScratchpadCapturesGoAheadOfAWatchedFolderBacklog) {
    const QString docs = tmp.file("docs");
    QDir().mkpath(docs);
    timing.sliceAdmissions = 3;
    auto c = config();
    c.watchedFolders = {docs};
    engine = start(c, false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    // The start's own scan of the empty folder is over before the files come.
    ASSERT_TRUE(waitUntil([&] { return !engineScans(); }));
    QStringList paths;
    for (int i = 0; i < 7; ++i) {
        paths.append(real(docs) + QStringLiteral("/p%1.html").arg(i));
        write(paths.last(), page(400 + i));
    }
    const QString shot = scratchFile("shot.png");
    write(shot, TestImages::png(64, 64, 9));
    paths.append(real(shot));
    // Settled a minute ago: each is taken as soon as its turn comes.
    timespec old[2];
    ::clock_gettime(CLOCK_REALTIME, &old[0]);
    old[0].tv_sec -= 60;
    old[1] = old[0];
    for (const QString& path : paths) {
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), old, 0);
    }
    const auto stored = [&](const QString& path) {
        return !engine->store()->items(path).isEmpty();
    };
    engine->queue()->sync([&] {
        engine->handleEvents(paths);
        EXPECT_TRUE(stored(real(shot)));
        EXPECT_FALSE(stored(paths.first()));
        EXPECT_TRUE(engine->isScanning());
        engine->scanSlice();
        // Offered three at a time, and stored by later jobs as their pictures are ready.
        EXPECT_EQ(engine->preparingCount(), 3);
        EXPECT_EQ(std::count_if(paths.begin(), paths.end() - 1, stored), 0);
    });
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 8; }));
    EXPECT_TRUE(waitUntil([&] { return !engineScans(); }));
}

TEST_F(EngineCapture, ARescanAskedForDuringAScanMissesNothingInFoldersItHasPassed) {
    const QString docs = tmp.file("many");
    for (int i = 0; i < 12; ++i) {
        write(QStringLiteral("%1/d%2/page.html").arg(docs).arg(i), page(200 + i));
    }
    timing.scanSliceEntries = 1;
    auto c = config();
    c.watchedFolders = {docs};
    // No watchers: only scans find files, as after events the kernel dropped.
    engine = start(c, false);
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 12; }));

    const QString late = docs + "/late.html";
    engine->queue()->sync([&] {
        engine->rescan(OstrelPaths::folderURL(docs));
        engine->scanSlice(); // the top folder is listed: the scan has passed it
        write(late, page(300));
        engine->rescan(OstrelPaths::folderURL(docs));
    });
    EXPECT_TRUE(waitForItem(real(late)));
    engine->queue()->sync([&] { EXPECT_FALSE(engine->isScanning()); });
}

using EngineLifecycle = EngineFixture;

TEST_F(EngineLifecycle, CommandsChangeTheStoreAndPublishCoalesced) {
    for (const char* name : {"a.html", "b.html", "c.html"}) {
        write(scratchFile(name), page(name[0]));
    }
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 3; }));
    const QString a = itemFrom(real(scratchFile("a.html")))->id;
    const QString b = itemFrom(real(scratchFile("b.html")))->id;
    const QString c = itemFrom(real(scratchFile("c.html")))->id;

    // Two commands within the publish delay: one snapshot.
    const std::size_t before = snapshots.size();
    engine->hide({a});
    engine->unhide({"no-such-id"});
    ASSERT_TRUE(waitUntil([&] { return last().hidden.size() == 1; }));
    pump(0.1);
    EXPECT_EQ(snapshots.size(), before + 1);
    EXPECT_EQ(last().items.size(), 2);

    // A command that changes nothing publishes nothing (b predates the first run: seen).
    ASSERT_TRUE(itemFrom(real(scratchFile("b.html")))->seenAt.has_value());
    engine->markSeen({b});
    pump(0.1);
    EXPECT_EQ(snapshots.size(), before + 1);

    engine->unhide({a});
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 3; }));

    // Delete-all of what the user saw spares what they could not have seen.
    engine->deleteAll({b}, {a, b});
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 2; }));
    EXPECT_FALSE(itemFrom(real(scratchFile("a.html"))).has_value());
    engine->deleteItems({b});
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 1; }));
    engine->hide({c});
    engine->deleteAll({});
    ASSERT_TRUE(waitUntil([&] { return last().items.isEmpty() && last().hidden.isEmpty(); }));

    // Deleted items are not captured again at the next start.
    engine->stop();
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    pump(0.3);
    EXPECT_TRUE(last().items.isEmpty());
}

TEST_F(EngineLifecycle, AStartAfterATouchedOneReadsTheTouchedFilesNoMore) {
    const QString path = scratchFile("a.html");
    write(path, page(1));
    const auto dateFile = [&](time_t seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
    };
    const time_t now = ::time(nullptr);
    const auto restart = [&] {
        if (engine) {
            engine->stop();
        }
        engine = start(config(), false);
        return waitUntil([&] { return !snapshots.empty(); });
    };
    dateFile(now - 60);
    ASSERT_TRUE(restart());
    ASSERT_EQ(last().items.size(), 1);
    const QString id = last().items.first().id;

    // Touched: the same bytes at a later date, read once by the next start.
    dateFile(now - 30);
    ASSERT_TRUE(restart());
    ASSERT_EQ(last().items.size(), 1);
    EXPECT_EQ(last().items.first().id, id);

    // Not by the one after it: other bytes of the same size behind the same date go unseen.
    write(path, page(2));
    dateFile(now - 30);
    ASSERT_TRUE(restart());
    ASSERT_EQ(last().items.size(), 1);
    EXPECT_EQ(last().items.first().id, id);
}

TEST_F(EngineLifecycle, AStartOverMoreFilesThanASliceCapturesEachOnce) {
    timing.batchSlice = 4;
    const qsizetype count = timing.batchSlice * 2 + 3;
    for (qsizetype i = 0; i < count; ++i) {
        write(scratchFile(QStringLiteral("p%1.html").arg(i), i % 2 == 0 ? "s1" : "s2"),
              page(int(i)));
    }
    // Settled already: the files are offered as the start lists them.
    for (const char* session : {"s1", "s2"}) {
        const QString pad = scratch + "/-work-proj/" + QString::fromLatin1(session) + "/scratchpad";
        for (const QString& name : QDir(pad).entryList(QDir::Files)) {
            const timespec times[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
            ::utimensat(AT_FDCWD, QFile::encodeName(pad + "/" + name).constData(), times, 0);
        }
    }
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }, 30.0));
    engine->stop();
    const QStringList sources = indexSources();
    EXPECT_EQ(sources.size(), count);
    EXPECT_EQ(QSet<QString>(sources.begin(), sources.end()).size(), count);
}

TEST_F(EngineLifecycle, NothingReachesTheOwnerAfterStop) {
    write(scratchFile("a.html"), page(1));
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return last().items.size() == 1; }));
    const Engine::Generation generation = snapshots.back().second;
    EXPECT_NE(generation, 0u);

    // A snapshot handed to the main thread, not yet delivered, when the owner stops the engine.
    const std::size_t before = snapshots.size();
    engine->hide({last().items.first().id});
    QThread::msleep(100);
    engine->queue()->sync([] {});
    engine->stop();
    pump(0.1);
    EXPECT_EQ(snapshots.size(), before);

    // Commands after stop do nothing; the index was written by stop.
    engine->unhide({"x"});
    engine->deleteAll({});
    pump(0.1);
    EXPECT_EQ(snapshots.size(), before);
    EXPECT_FALSE(index().isEmpty());

    auto next = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }));
    EXPECT_GT(snapshots.back().second, generation);
    next->stop();
}

TEST_F(EngineLifecycle, AStopDuringALongFirstStartWaitsForOneBatchAndTheNextStartTakesTheRest) {
    // Ten thousand files: in memory, so that a loaded disk costs the test no minutes.
    QTemporaryDir shm((QDir("/dev/shm").exists() ? QString("/dev/shm") : QDir::tempPath()) +
                      "/ostrel-test-XXXXXX");
    scratch = shm.filePath("scratch");
    support = shm.filePath("support");
    env["OSTREL_SCRATCH_ROOT"] = scratch;
    env["OSTREL_SUPPORT_DIR"] = support;
    const int count = 10000;
    for (int i = 0; i < count; ++i) {
        const QString path =
            scratchFile(QString("page-%1.html").arg(i), QString("s%1").arg(i % 10));
        write(path, page(i, 600));
        age(path, 30);
    }
    ::chmod(QFile::encodeName(scratch).constData(), 0700);
    // Read before the scratchpads, screenshots of transcripts; after them, browser screenshots.
    // Both only within the recent window of a start.
    const int shots = 400;
    lines::Context c;
    for (int t = 0; t < 8; ++t) {
        const QString transcript = openSession(c, projects, QString("t%1").arg(t));
        QByteArrayList transcriptLines{lines::prompt(c, "look", QString("p-%1").arg(t))};
        for (int i = t; i < shots; i += 8) {
            transcriptLines.append(screenshotLine(c, 1000 + i));
        }
        lines::append(transcript, transcriptLines);
    }
    const int browserShots = 30;
    for (int i = 0; i < browserShots; ++i) {
        const QString shot =
            temp + QString("/claude-chrome-screenshots-t/screenshot-%1.jpg").arg(i);
        write(shot, TestImages::jpeg(80, 60, std::nullopt, 7000 + quint32(i)));
        age(shot, 30);
    }
    const int total = count + shots + browserShots;
    LogCapture log;
    const auto added = [&] { return log.matching("added ").size(); };
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return added() >= 20; }));
    const qsizetype before = added();
    engine->stop();
    // What was under way when it was asked to stop, not the thousands still waiting.
    const qsizetype stored = added();
    EXPECT_LE(stored - before, count / 20);
    EXPECT_EQ(index().value("items").toArray().size(), stored);

    // The next start comes a day later: by then every file is far older than the recent window,
    // yet it takes all the stopped start was yet to take, and nothing twice.
    clock = [] { return Date::now().adding(86400); };
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }, 30.0));
    engine->stop();
    engine.reset();
    EXPECT_EQ(index().value("items").toArray().size(), total);

    // Through at last: the start after it looks back over the recent window only, also when
    // what the support folder keeps says a start began tomorrow.
    const QString browser = temp + "/claude-chrome-screenshots-t/screenshot-";
    write(browser + "old.jpg", TestImages::jpeg(80, 60, std::nullopt, 9998));
    age(browser + "old.jpg", 30);
    write(browser + "new.jpg", TestImages::jpeg(80, 60, std::nullopt, 9999));
    age(browser + "new.jpg", 30 - 86400);
    write(support + "/unfinished-start.json",
          QByteArray("{\"startedAt\":") +
              QByteArray::number(Date::now().adding(2 * 86400).seconds, 'f', 3) + "}");
    engine = start(config(), false);
    ASSERT_TRUE(waitUntil([&] { return !snapshots.empty(); }, 30.0));
    engine->stop();
    engine.reset();
    const QStringList sources = indexSources();
    EXPECT_EQ(sources.size(), total + 1);
    EXPECT_TRUE(sources.contains(real(browser + "new.jpg")));
}

TEST_F(EngineLifecycle, TheLastReferenceIsDroppedOnTheMainThreadWhoeverHeldIt) {
    // The clock is shared by the engine and everything it owns: its end is theirs.
    struct Probe {
        std::atomic<QThread*>* endedOn;
        ~Probe() { endedOn->store(QThread::currentThread()); }
    };
    std::atomic<QThread*> endedOn{nullptr};
    auto probe = std::make_shared<Probe>(Probe{&endedOn});
    std::shared_ptr<Engine> held = Engine::make(
        config(), [probe] { return Date::now(); }, nullptr, timing);
    probe.reset();
    endedOn.store(nullptr); // the temporary the probe was made from has ended
    held->start(false);
    held->stop();
    const std::shared_ptr<SerialQueue> queue = held->queue();
    // One of the engine's own jobs drops the last reference.
    queue->async([&held] { held.reset(); });
    queue->sync([] {});
    EXPECT_EQ(endedOn.load(), nullptr);
    ASSERT_TRUE(waitUntil([&] { return endedOn.load() != nullptr; }));
    EXPECT_EQ(endedOn.load(), QCoreApplication::instance()->thread());
}

TEST(EngineSettle, DelaysStayFlatThenDoubleUpToTheCapForAnyNumberOfAttempts) {
    const std::vector<double> expected{0.3, 0.3, 0.3, 0.3, 0.3, 0.6, 1.2, 2.4, 4.8, 5.0, 5.0};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_DOUBLE_EQ(Engine::settleDelay(static_cast<qint64>(i + 1)), expected[i]) << i + 1;
    }
    for (qint64 attempt :
         {qint64(64), qint64(65), qint64(1000), std::numeric_limits<qint64>::max()}) {
        EXPECT_EQ(Engine::settleDelay(attempt), 5.0) << attempt;
    }
    EXPECT_EQ(Engine::settleDelay(0), 0.3);
    EXPECT_EQ(Engine::settleDelay(-5), 0.3);
}

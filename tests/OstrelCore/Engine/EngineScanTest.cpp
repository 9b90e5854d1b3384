// Long starts and large folders: scanned in slices, written as they go, each file once.
#include "EngineFixture.h"

using namespace ostrel;
using namespace ostrel::test;
using namespace ostrel::test::engine_tests;

using EngineCapture = EngineFixture;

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

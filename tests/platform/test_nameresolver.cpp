// Names looked up on threads of their own, with lookups that the test answers and a clock that
// it moves: what is kept and for how long, and that the one who asks never waits.
#include "nameresolver.h"
#include "testsupport.h"

#include <QTest>

#include <condition_variable>
#include <mutex>
#include <poll.h>

namespace {

// Lookups that answer from a table, except for names that wait until the test lets them go.
class TLookups {
public:
    TNameResolver::TLookup Function() {
        return [this](const QByteArray& Name) -> std::optional<TNetAddress> {
            std::unique_lock Guard(FLock);
            ++FInside;
            FAsked << Name;
            FChanged.notify_all();
            FChanged.wait(Guard, [&] { return !FHeld.contains(Name); });
            const auto It = FTable.find(Name);
            const std::optional<TNetAddress> Address =
                It == FTable.end() ? std::nullopt : ParseNumericAddress(It.value());
            --FInside;
            FChanged.notify_all();
            return Address;
        };
    }
    void Set(const QByteArray& Name, const QByteArray& Address) {
        std::lock_guard Guard(FLock);
        FTable[Name] = Address;
    }
    void Remove(const QByteArray& Name) {
        std::lock_guard Guard(FLock);
        FTable.remove(Name);
    }
    void Hold(const QByteArray& Name) {
        std::lock_guard Guard(FLock);
        FHeld.insert(Name);
    }
    void Release(const QByteArray& Name) {
        {
            std::lock_guard Guard(FLock);
            FHeld.remove(Name);
        }
        FChanged.notify_all();
    }
    // Waits until Name has been asked Count times in all; false after half a minute.
    bool WaitForAsked(const QByteArray& Name, int Count) {
        std::unique_lock Guard(FLock);
        return FChanged.wait_for(Guard, std::chrono::seconds(30),
                                 [&] { return FAsked.count(Name) >= Count; });
    }
    int Asked(const QByteArray& Name) {
        std::lock_guard Guard(FLock);
        return int(FAsked.count(Name));
    }
    // Lets every held lookup end, and waits until none is inside (a test that failed leaves some).
    ~TLookups() {
        std::unique_lock Guard(FLock);
        FHeld.clear();
        FChanged.notify_all();
        FChanged.wait(Guard, [this] { return FInside == 0; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    QHash<QByteArray, QByteArray> FTable;
    QSet<QByteArray> FHeld;
    QList<QByteArray> FAsked;
    int FInside = 0;
};

// Waits until the resolver has an ended lookup to collect, and collects it.
bool CollectEnded(TNameResolver& Resolver) {
    pollfd Wait{Resolver.Fd(), POLLIN, 0};
    if (::poll(&Wait, 1, 30000) != 1)
        return false;
    Resolver.Collect();
    return true;
}

QByteArray AddressOf(const TNameResolver::TFound& Found) {
    return Found.State == TNameResolver::TFound::Known ? Found.Address.ToText() : QByteArray("<none>");
}

} // namespace

class TestNameResolver : public QObject {
    Q_OBJECT

    // The threads of this process before any lookup.
    int Baseline = 0;

private slots:
    void initTestCase() { Baseline = TestSupport::ThreadCount(); }

    void addressesNeedNoLookup_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("address");
        QTest::newRow("IPv4") << QByteArray("192.0.2.7") << QByteArray("192.0.2.7");
        QTest::newRow("IPv6") << QByteArray("2001:db8::1") << QByteArray("2001:db8::1");
        QTest::newRow("loopback") << QByteArray("::1") << QByteArray("::1");
    }
    void addressesNeedNoLookup() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, address);
        TLookups Lookups;
        TNameResolver Resolver(Lookups.Function());
        const TNameResolver::TFound Found = Resolver.Find(text);
        QCOMPARE(Found.State, TNameResolver::TFound::Known);
        QCOMPARE(Found.Address.ToText(), address);
        QCOMPARE(Lookups.Asked(text), 0);
    }

    // A name is looked up once and its address kept for a minute; then it is looked up again, and
    // the old address serves until the new one is there.
    void anAddressIsKeptForAMinute() {
        TLookups Lookups;
        Lookups.Set("nas", "192.0.2.10");
        qint64 Now = 1000000;
        TNameResolver Resolver(Lookups.Function(), [&Now] { return Now; });
        TNameResolver::TFound Found = Resolver.Find("nas");
        QCOMPARE(Found.State, TNameResolver::TFound::Pending);
        QCOMPARE(Found.LookupStartedMs, Now);
        QVERIFY(CollectEnded(Resolver));
        QCOMPARE(AddressOf(Resolver.Find("nas")), QByteArray("192.0.2.10"));

        Lookups.Set("nas", "192.0.2.20");
        Now += 59000;
        QCOMPARE(AddressOf(Resolver.Find("nas")), QByteArray("192.0.2.10"));
        QCOMPARE(Lookups.Asked("nas"), 1);

        Now += 2000;
        QCOMPARE(AddressOf(Resolver.Find("nas")), QByteArray("192.0.2.10"));
        QVERIFY(Lookups.WaitForAsked("nas", 2));
        QVERIFY(CollectEnded(Resolver));
        QCOMPARE(AddressOf(Resolver.Find("nas")), QByteArray("192.0.2.20"));
        QCOMPARE(Lookups.Asked("nas"), 2);
    }

    // A name without an address is missing for ten seconds, then asked again; one that loses its
    // address is missing from then on.
    void aMissingNameIsAskedAgainSoon() {
        TLookups Lookups;
        qint64 Now = 1000000;
        TNameResolver Resolver(Lookups.Function(), [&Now] { return Now; });
        QCOMPARE(Resolver.Find("gone").State, TNameResolver::TFound::Pending);
        QVERIFY(CollectEnded(Resolver));
        QCOMPARE(Resolver.Find("gone").State, TNameResolver::TFound::Missing);
        Now += 9000;
        QCOMPARE(Resolver.Find("gone").State, TNameResolver::TFound::Missing);
        QCOMPARE(Lookups.Asked("gone"), 1);

        Lookups.Set("gone", "192.0.2.30");
        Now += 2000;
        QCOMPARE(Resolver.Find("gone").State, TNameResolver::TFound::Pending);
        QVERIFY(CollectEnded(Resolver));
        QCOMPARE(AddressOf(Resolver.Find("gone")), QByteArray("192.0.2.30"));

        Lookups.Remove("gone");
        Now += 61000;
        Resolver.Find("gone");
        QVERIFY(CollectEnded(Resolver));
        QCOMPARE(Resolver.Find("gone").State, TNameResolver::TFound::Missing);
    }

    // A lookup that takes long keeps nobody waiting: the caller goes on at once, the same name is
    // not asked a second time meanwhile, and other names are looked up beside it.
    void aSlowLookupHoldsUpNobody() {
        TLookups Lookups;
        Lookups.Set("slow", "192.0.2.40");
        Lookups.Set("fast", "192.0.2.41");
        Lookups.Hold("slow");
        TNameResolver Resolver(Lookups.Function());
        const TNameResolver::TFound First = Resolver.Find("slow");
        QCOMPARE(First.State, TNameResolver::TFound::Pending);
        QVERIFY(Lookups.WaitForAsked("slow", 1));
        QCOMPARE(Resolver.Find("slow").State, TNameResolver::TFound::Pending);
        QCOMPARE(Resolver.Find("slow").LookupStartedMs, First.LookupStartedMs);

        QCOMPARE(Resolver.Find("fast").State, TNameResolver::TFound::Pending);
        QVERIFY(CollectEnded(Resolver));
        QCOMPARE(AddressOf(Resolver.Find("fast")), QByteArray("192.0.2.41"));
        QCOMPARE(Resolver.Find("slow").State, TNameResolver::TFound::Pending);

        Lookups.Release("slow");
        QVERIFY(CollectEnded(Resolver));
        QCOMPARE(AddressOf(Resolver.Find("slow")), QByteArray("192.0.2.40"));
        QCOMPARE(Lookups.Asked("slow"), 1);
    }

    // Names whose lookups hang, more of them than there were lookup threads once: a name asked for
    // after them is looked up at once all the same, and each hung name is looked up once however
    // often it is asked, on one thread, which ends with its lookup.
    void hungLookupsHoldUpNoOtherName() {
        // The threads of earlier lookups have ended.
        QTRY_COMPARE(TestSupport::ThreadCount(), Baseline);
        TLookups Lookups;
        Lookups.Set("fast", "192.0.2.50");
        qint64 Now = 1000000;
        TNameResolver Resolver(Lookups.Function(), [&Now] { return Now; });
        QList<QByteArray> Hung;
        for (int I = 0; I < 8; ++I) {
            Hung << "hung" + QByteArray::number(I);
            Lookups.Hold(Hung.last());
            QCOMPARE(Resolver.Find(Hung.last()).State, TNameResolver::TFound::Pending);
        }
        QCOMPARE(Resolver.Find("fast").State, TNameResolver::TFound::Pending);
        QVERIFY(Lookups.WaitForAsked("fast", 1));
        QVERIFY(CollectEnded(Resolver));
        QCOMPARE(AddressOf(Resolver.Find("fast")), QByteArray("192.0.2.50"));

        // Pass after pass, for minutes: still the one lookup per hung name.
        for (int Pass = 0; Pass < 20; ++Pass) {
            Now += 30000;
            for (const QByteArray& Name : std::as_const(Hung))
                QCOMPARE(Resolver.Find(Name).State, TNameResolver::TFound::Pending);
        }
        for (const QByteArray& Name : std::as_const(Hung))
            QVERIFY(Lookups.WaitForAsked(Name, 1));
        for (const QByteArray& Name : std::as_const(Hung))
            QCOMPARE(Lookups.Asked(Name), 1);
        QTRY_COMPARE(TestSupport::ThreadCount(), Baseline + 8);

        for (const QByteArray& Name : std::as_const(Hung))
            Lookups.Release(Name);
        QTRY_COMPARE(TestSupport::ThreadCount(), Baseline);
        Resolver.Collect();
        QCOMPARE(Resolver.Find("hung0").State, TNameResolver::TFound::Missing);
    }

    // Past MostLookupsAtOnce hung lookups, a name waits for the first of them to end.
    void lookupsAtOnceAreBounded() {
        QTRY_COMPARE(TestSupport::ThreadCount(), Baseline);
        TLookups Lookups;
        Lookups.Set("late", "192.0.2.60");
        TNameResolver Resolver(Lookups.Function());
        QList<QByteArray> Hung;
        for (int I = 0; I < TNameResolver::MostLookupsAtOnce; ++I) {
            Hung << "hung" + QByteArray::number(I);
            Lookups.Hold(Hung.last());
            Resolver.Find(Hung.last());
        }
        for (const QByteArray& Name : std::as_const(Hung))
            QVERIFY(Lookups.WaitForAsked(Name, 1));
        QCOMPARE(Resolver.Find("late").State, TNameResolver::TFound::Pending);
        QCOMPARE(TestSupport::ThreadCount(), Baseline + TNameResolver::MostLookupsAtOnce);
        QCOMPARE(Lookups.Asked("late"), 0);

        Lookups.Release(Hung.first());
        QVERIFY(Lookups.WaitForAsked("late", 1));
        QTRY_COMPARE((Resolver.Collect(), AddressOf(Resolver.Find("late"))), QByteArray("192.0.2.60"));
        QTRY_COMPARE(TestSupport::ThreadCount(), Baseline + TNameResolver::MostLookupsAtOnce - 1);
        for (const QByteArray& Name : std::as_const(Hung))
            Lookups.Release(Name);
        QTRY_COMPARE(TestSupport::ThreadCount(), Baseline);
    }

    void namesNoLookupCouldFindAreMissingAtOnce_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("too long") << QByteArray(300, 'a');
        QTest::newRow("with a zero byte") << QByteArray("nas\0evil", 8);
    }
    void namesNoLookupCouldFindAreMissingAtOnce() {
        QFETCH(QByteArray, name);
        TLookups Lookups;
        TNameResolver Resolver(Lookups.Function());
        QCOMPARE(Resolver.Find(name).State, TNameResolver::TFound::Missing);
        QCOMPARE(Lookups.Asked(name), 0);
    }

    // The system's own lookup, as the helper uses it: an address in itself, and "localhost".
    void theSystemLookup() {
        QCOMPARE(LookUpHostAddress("127.0.0.1")->ToText(), QByteArray("127.0.0.1"));
        QVERIFY(!ParseNumericAddress("localhost"));
        QVERIFY(!LookUpHostAddress(""));
    }
};

QTEST_GUILESS_MAIN(TestNameResolver)
#include "test_nameresolver.moc"

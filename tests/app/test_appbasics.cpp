#include "fpumask.h"
#include "scopedflag.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <xmmintrin.h>

class TestAppBasics : public QObject {
    Q_OBJECT

private slots:
    void allSixExceptionsMasked() {
        // Unmask division by zero and invalid operation first, so the mask has something to do.
        _mm_setcsr(_mm_getcsr() & ~0x0280u);
        unsigned short Word = CurrentX87ControlWord() & ~0x0005;
        asm volatile("fldcw %0" : : "m"(Word));
        QVERIFY((CurrentMXCSR() & 0x1F80u) != 0x1F80u);

        MaskFPUExceptions();
        QCOMPARE(CurrentMXCSR() & 0x1F80u, 0x1F80u);
        QCOMPARE(CurrentX87ControlWord() & 0x003F, 0x003F);

        // Faults give special values instead of traps.
        volatile double Zero = 0.0;
        QVERIFY(std::isinf(1.0 / Zero));
        QVERIFY(std::isnan(Zero / Zero));
        volatile long double LongZero = 0.0L;
        QVERIFY(std::isinf(1.0L / LongZero));
    }

    void scopedFlagsNest() {
        bool Flag = false;
        {
            TScopedFlag Outer(Flag);
            QVERIFY(Flag);
            {
                TScopedFlag Inner(Flag);
                QVERIFY(Flag);
            }
            // The inner guard ending leaves the outer one's setting in place.
            QVERIFY(Flag);
        }
        QVERIFY(!Flag);
        {
            TScopedFlag Cleared(Flag, false);
            QVERIFY(!Flag);
        }
        QVERIFY(!Flag);
    }
};

QTEST_GUILESS_MAIN(TestAppBasics)
#include "test_appbasics.moc"

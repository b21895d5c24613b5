/*
 * Makes one random change, as an editor would, to a step sequence or a curve modulator, found by
 * dynamic_cast, so that tests can make such changes while audio runs.
 */
#include "tests/common/ModulatorEdits.h"

#include "engine/CurveMod.h"
#include "engine/SeqMod.h"

void editStepsOrCurveAtRandom (AutoMod& mod, juce::Random& random)
{
    if (auto* seq = dynamic_cast<SeqMod*> (&mod))
    {
        // The two random writes are made between setDrawing(true) and setDrawing(false).
        seq->setDrawing (true);
        seq->writeValueAt (random.nextFloat(), random.nextFloat() * 2.0f - 1.0f);
        seq->writeValueAt (random.nextFloat(), random.nextFloat() * 2.0f - 1.0f);
        seq->setDrawing (false);
        // nextInt(60) gives 0 to 59, so the step count is 4 to 63.
        seq->stepsParam.setPlainValue ((float) (4 + random.nextInt (60)));
        seq->updateShapes();
        // The results are thrown away; only the calls matter.
        juce::ignoreUnused (seq->getValueAt (random.nextFloat()), seq->getCurrentPhase());
    }
    else if (auto* curveMod = dynamic_cast<CurveMod*> (&mod))
    {
        {
            const juce::ScopedLock sl (curveMod->curve.getLock());
            // Below 20 points, a point is added half the time; otherwise a random point is removed
            // if there is one, so the curve never grows past 20 points.
            if (curveMod->curve.points.size() < 20 && random.nextBool())
                curveMod->curve.points.add (new CurvePoint());
            else if (curveMod->curve.points.size() > 0)
                curveMod->curve.points.remove (random.nextInt (curveMod->curve.points.size()));
            for (auto* p : curveMod->curve.points)
                p->y = random.nextFloat();
        }
        // The path is rebuilt after the lock has been released.
        curveMod->curve.updatePath (0.0f, 1.0f);
    }
}

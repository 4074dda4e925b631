#pragma once
// Whether a kept SELECT's tokens take every run's parameter values, also when the run goes
// through the kept plan of the last run (which reads its values from the parameters and no
// token). Off: such a run leaves the tokens as they are, and every other use of the kept
// statement binds them first.
struct TKVXKeptPlanTokens {
    // Test switch: the tokens are bound at every run (the path before kept plan runs left them).
    static inline bool RebindEveryRun = false;
};

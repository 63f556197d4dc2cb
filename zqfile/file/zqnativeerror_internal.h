// What the file layer's test seams and start-up may reset of the error translation.
#pragma once

// Forgets FSERR and FSTB so the next translation reads them again.
void ZQNativeErrorForgetSwitches();

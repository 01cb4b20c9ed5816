#ifndef PELLUCAM_TEST_PRIVATE_LOOPBACK_H
#define PELLUCAM_TEST_PRIVATE_LOOPBACK_H

#include <QString>

// A network of this process's own, with only its loopback, which a test can
// take down and bring up again: a PC on it then vanishes without a word, as
// one whose power went or whose cable was pulled, answering nothing, not
// even its kernel's acknowledgements. Entered before the process has a
// second thread (without root, through a user namespace of its own, which
// needs a single thread); every thread started later is in it.
bool enter_private_loopback(QString *error);
bool set_loopback_up(bool up, QString *error);

#endif

#pragma once

// The one exception presenter and the one set of message dialogs of a test
// program. The program installs them once; each is made and installed the
// first time it is asked for (initTestCase) and stays to the end of the
// process. What they recorded is cleared per test (init()).

#include "Common/Error/CustomException.h"
#include "Common/Util/MessageDialogs.h"

template <class T> T& ProgramExceptionPresenter() {
    static T presenter;
    [[maybe_unused]] static const bool installed = (InstallExceptionPresenter(presenter), true);
    return presenter;
}

template <class T> T& ProgramMessageDialogs() {
    static T dialogs;
    [[maybe_unused]] static const bool installed = (InstallMessageDialogs(dialogs), true);
    return dialogs;
}

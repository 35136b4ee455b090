#pragma once

// The one exception presenter of a test program. The program installs it
// once; it is made and installed the first time it is asked for
// (initTestCase) and stays to the end of the process. What it recorded is
// cleared per test (init()).

#include "Common/Error/CustomException.h"

template <class T> T& ProgramExceptionPresenter() {
    static T presenter;
    [[maybe_unused]] static const bool installed = (InstallExceptionPresenter(presenter), true);
    return presenter;
}

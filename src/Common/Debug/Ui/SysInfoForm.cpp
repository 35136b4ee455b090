#include "Common/Debug/Ui/SysInfoForm.h"

void TSysInfoForm::SafeShowSystemInfo() {}

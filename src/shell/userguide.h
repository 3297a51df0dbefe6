#pragma once

#include <QString>

// Where Help, Content finds the user guide "VK620.pdf" for a program in programDir:
// beside the program (the build tree, a Windows install), else in the documents
// folder of the prefix it is installed in (<prefix>/bin -> <prefix>/share/doc/vk620).
// When neither exists, the place beside the program, so the desktop reports it.
QString userGuidePath(const QString &programDir);

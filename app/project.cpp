// Program entry: the application object, the main window, the message loop.
#include "app/application.h"
#include "app/commandline.h"
#include "app/index.h"

int main(int argc, char** argv) {
    if (AnswerCommandLine(argc, argv, stdout)) return 0;
    // Nothing else on the command line means anything, Qt's own options
    // (-platform, -style, -reverse, ...) included: Qt sees the program name only.
    int qtArgc = argc > 0 ? 1 : 0;
    TApplication app(qtArgc, argv);  // titled "Kelvora 2012"
    TForm1 Form1;
    app.setMainForm(&Form1);
    Form1.show();
    return app.run();
}

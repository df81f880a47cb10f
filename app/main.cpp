// velmora: start-up. The application object first (Qt's counterpart of the platform creating it
// before the program's code), then the title, the icon registered before the application is
// initialised (initialising loads it), the explorer window, and the message loop.
#include "toolkit/application.h"
#include "toolkit/resources.h"
#include "explorer/unit1.h"
#include "velmora_icon.h"

using velmora::toolkit::Application;
using velmora::toolkit::TApplication;

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  Application->SetTitle("Velmora");
  velmora::toolkit::register_resource(
      "MAINICON", "ICO", std::vector<uint8_t>(kVelmoraIcon, kVelmoraIcon + sizeof kVelmoraIcon));
  Application->Initialize();
  Application->CreateForm(Form_main);
  Application->Run();
  return 0;
}

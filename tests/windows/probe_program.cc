// The program that loads platform_probe.dll, as the interpreter loads the
// library, and hands it the command line.
extern "C" __declspec(dllimport) int probe_main(int argc, wchar_t **argv);

int
wmain(int argc, wchar_t **argv)
{
    return probe_main(argc, argv);
}

// A library that sample.pyd needs, found only beside it.
extern "C" __declspec(dllexport) int sample_dependency_value(void)
{
    return 42;
}

/* A small library the loader tests open by its Windows name. */
int ZivTestAdd(int a, int b)
{
    return a + b;
}

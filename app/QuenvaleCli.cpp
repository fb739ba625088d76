// ibquenvale-cli DATABASE COMMAND [ARGS]: the catalogue and the alteration engine
// from the command line.

int main()
{
    return 1;
}

# bash completion for ibquenvale-cli
#
#   ibquenvale-cli DATABASE COMMAND [ARGS] [--json] [--charset NAME]
#
# DATABASE: stored aliases and database files; COMMAND: the commands of the table
# below; VIEW: the views of the database named so far, asked of the program
# itself when that is cheap (a local file or an alias, not a server that would
# want a password), and remembered for the rest of the shell's life; FILE: files
# and "-".

# Each command with the kinds of its arguments, in order: VIEW, FILE, DATABASE
# (another database), a word in lower case that is offered as it is (a
# subcommand), or any other word for an argument with nothing to offer (ID, a
# number); KIND|KIND offers both. A new command is one line here, and an entry
# in the manual page: test_install_cli_documents fails while ibquenvale-cli
# --help lists a command that either lacks.
declare -gA _ibquenvale_cli_commands=(
    [views]=""
    [show]="VIEW"
    [deps]="VIEW"
    [check]="VIEW FILE"
    [alter]="VIEW FILE"
    [apply]="FILE"
    [diff]="VIEW FILE"
    [compare]="VIEW FILE"
    [graph]="VIEW"
    [history]="VIEW|show ID"
    [revert]="ID"
)
# Options of one command, offered after it besides the program's own.
declare -gA _ibquenvale_cli_command_options=(
    [check]="--dry-run"
    [apply]="--dry-run"
    [revert]="--dry-run"
    [compare]="--rows --limit"
    [graph]="--depth --reads --format"
)
_ibquenvale_cli_options="--json --charset --help --version"
_ibquenvale_cli_charsets="UTF8 WIN1251 WIN1252 ISO8859_1 KOI8R NONE"

_ibquenvale_cli_aliases()
{
    local settings="${XDG_CONFIG_HOME:-$HOME/.config}/IBQuenvale/UserSettings.ini"
    [[ -r $settings ]] || return
    # Stored as "DARO_Software\Aliases\NAME\Database%20Name=PATH" in the [Software] group.
    sed -n 's/^DARO_Software\\Aliases\\\(.*\)\\Database%20Name=.*/\1/p' "$settings" 2>/dev/null |
        sed 's/%20/ /g'
}

declare -gA _ibquenvale_cli_view_cache

_ibquenvale_cli_views()
{
    local database=$1
    # A server (host:path, host/port:path) may ask for a password or take long: not cheap.
    if [[ $database == *:* && $database != /* ]]; then
        return
    fi
    if [[ -z ${_ibquenvale_cli_view_cache[$database]+set} ]]; then
        _ibquenvale_cli_view_cache[$database]=$(timeout 5 "${_ibquenvale_cli_program:-ibquenvale-cli}" \
            "$database" views 2>/dev/null)
    fi
    printf '%s\n' "${_ibquenvale_cli_view_cache[$database]}"
}

_ibquenvale_cli()
{
    local cur prev words cword
    _init_completion -n : || return
    _ibquenvale_cli_program=${words[0]}

    if [[ $prev == --charset ]]; then
        COMPREPLY=($(compgen -W "$_ibquenvale_cli_charsets" -- "$cur"))
        return
    fi
    case $prev in
        --format) COMPREPLY=($(compgen -W "dot mermaid json" -- "$cur")); return ;;
        --rows | --limit | --depth) return ;;  # a number
    esac

    # The positions count without the options (and the value of --charset).
    local -a args=()
    local i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --charset) ((i++)) ;;
            --rows | --limit | --depth | --format) ((i++)) ;;
            --*) ;;
            *) args+=("${words[i]}") ;;
        esac
    done
    local command=${args[1]-} kind=
    case ${#args[@]} in
        0) kind=DATABASE ;;
        1) kind=COMMAND ;;
        *)
            local -a kinds=(${_ibquenvale_cli_commands[$command]-})
            kind=${kinds[${#args[@]} - 2]-}
            ;;
    esac

    # "-" alone is standard input where a FILE goes.
    if [[ $cur == -* && ! ($cur == - && $kind == FILE) ]]; then
        local options=$_ibquenvale_cli_options
        [[ ${#args[@]} -ge 2 ]] && options+=" ${_ibquenvale_cli_command_options[$command]-}"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    COMPREPLY=()
    local alternative
    local -a alternatives=()
    IFS='|' read -r -a alternatives <<<"$kind"
    for alternative in "${alternatives[@]}"; do
        case $alternative in
            DATABASE)
                local IFS=$'\n'
                COMPREPLY+=($(compgen -W "$(_ibquenvale_cli_aliases)" -- "$cur"))
                _filedir '@(fdb|FDB|gdb|GDB)'
                ;;
            COMMAND)
                COMPREPLY+=($(compgen -W "${!_ibquenvale_cli_commands[*]}" -- "$cur"))
                ;;
            VIEW)
                local IFS=$'\n'
                local -a views=($(compgen -W "$(_ibquenvale_cli_views "${args[0]}")" -- "$cur"))
                # A name with blanks ("Orders by city") stays one word.
                for i in "${!views[@]}"; do
                    COMPREPLY+=("${views[i]// /\\ }")
                done
                ;;
            FILE)
                _filedir '@(sql|SQL|txt)'
                [[ $cur == "" || $cur == - ]] && COMPREPLY+=(-)
                ;;
            [a-z]*)
                COMPREPLY+=($(compgen -W "$alternative" -- "$cur"))
                ;;
        esac
    done
}

complete -F _ibquenvale_cli ibquenvale-cli

# bash completion for ibquenvale-cli
#
#   ibquenvale-cli DATABASE COMMAND [ARGS] [--json]
#
# DATABASE: stored aliases and database files; COMMAND: the commands; VIEW: the
# views of the database named so far, asked of the program itself when that is
# cheap (a local file or an alias, not a server that would want a password),
# and remembered for the rest of the shell's life; FILE: files and "-".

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

    # The positions count without the options.
    local -a args=()
    local i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --json | --dry-run) ;;
            --reads) ;;
            --rows | --limit | --depth | --format) ((i++)) ;;
            *) args+=("${words[i]}") ;;
        esac
    done

    case $prev in
        --format) COMPREPLY=($(compgen -W "dot mermaid json" -- "$cur")); return ;;
        --rows | --limit | --depth) return ;;
    esac

    if [[ $cur == -* ]]; then
        local options="--json --help --version"
        [[ ${#args[@]} -eq 2 && ${args[1]} == check ]] && options+=" --dry-run"
        [[ ${#args[@]} -ge 2 && ${args[1]} == compare ]] && options+=" --rows --limit"
        [[ ${#args[@]} -ge 2 && ${args[1]} == graph ]] && options+=" --depth --reads --format"
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    case ${#args[@]} in
        0)
            local IFS=$'\n'
            COMPREPLY=($(compgen -W "$(_ibquenvale_cli_aliases)" -- "$cur"))
            _filedir '@(fdb|FDB|gdb|GDB)'
            ;;
        1)
            COMPREPLY=($(compgen -W "views show deps check alter diff compare graph" -- "$cur"))
            ;;
        2)
            case ${args[1]} in
                show | deps | check | alter | diff | compare | graph)
                    local IFS=$'\n' i
                    COMPREPLY=($(compgen -W "$(_ibquenvale_cli_views "${args[0]}")" -- "$cur"))
                    # A name with blanks ("Orders by city") stays one word.
                    for i in "${!COMPREPLY[@]}"; do
                        COMPREPLY[i]=${COMPREPLY[i]// /\\ }
                    done
                    ;;
            esac
            ;;
        3)
            case ${args[1]} in
                check | alter | diff | compare)
                    _filedir '@(sql|SQL|txt)'
                    [[ $cur == "" || $cur == - ]] && COMPREPLY+=(-)
                    ;;
            esac
            ;;
    esac
}

complete -F _ibquenvale_cli ibquenvale-cli
